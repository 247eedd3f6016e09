#pragma once

#include <QLabel>

#include <functional>

// A text label. With an OnClick handler it is a link: a left click on it runs the handler, and
// assistive technology sees a link whose press action does the same.
class TLabel : public QLabel {
    Q_OBJECT

public:
    explicit TLabel(QWidget *parent = nullptr);

    // What a left click on the label does, inside the application's net.
    void Click();

    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
