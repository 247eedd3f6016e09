#pragma once

#include "TForm.h"

#include <QString>

#include <memory>

namespace Ui {
class TForm3;
}
class TLabel;
class TabcMultilineLabel;

// The author's contact address: the caption of the link and, behind "mailto:", its target.
inline const QString ContactAddress = QStringLiteral("morvik@example.org");

// The about window: what the program does, what it needs, the disclaimer, and the contact link.
class TForm3 : public TForm {
    Q_OBJECT

public:
    TForm3();
    ~TForm3() override;

    TabcMultilineLabel *abcMultilineLabel1() const;
    TLabel *Label1() const;

    void Label1Click();

protected:
    bool event(QEvent *event) override;

private:
    std::unique_ptr<Ui::TForm3> ui;
};

extern TForm3 *Form3;
