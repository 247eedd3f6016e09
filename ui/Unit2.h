#pragma once

#include "TForm.h"

#include <memory>

namespace Ui {
class TForm2;
}
class TBitBtn;
class QLabel;

// The error dialog: tells the user the shutdown time was entered wrongly.
class TForm2 : public TForm {
    Q_OBJECT

public:
    TForm2();
    ~TForm2() override;

    QLabel *Label1() const;
    TBitBtn *BitBtn1() const;

    void BitBtn1Click();

private:
    std::unique_ptr<Ui::TForm2> ui;
};

extern TForm2 *Form2;
