#include "Unit3.h"

#include "MailLink.h"
#include "TLabel.h"
#include "ui_Unit3.h"

TForm3 *Form3 = nullptr;

namespace {
// A constant of the program, never read back from the label.
const QString contactTarget = QStringLiteral("mailto:") + ContactAddress;
} // namespace

TForm3::TForm3() : ui(std::make_unique<Ui::TForm3>())
{
    ui->setupUi(this);
    ApplyDefinition();
    ui->Label1->setText(ContactAddress);
    ui->Label1->adjustSize();
    ui->Label1->OnClick = [this] { Label1Click(); };
    setFocusPolicy(Qt::TabFocus);
}

// No control of the window takes the keyboard focus, so the window holds it itself, and assistive
// technology is told of the window as the focus each time it opens. Orca skips the activation of a
// window that follows a key of its own (one of its review keys, before "?" is pressed): with no
// focus to follow either, it would say nothing of the window. Qt leaves the focus nowhere when the
// window it activates has no control to take it, the window's own policy notwithstanding.
bool TForm3::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate && !focusWidget())
        setFocus(Qt::ActiveWindowFocusReason);
    return TForm::event(event);
}

TForm3::~TForm3() = default;

TabcMultilineLabel *TForm3::abcMultilineLabel1() const
{
    return ui->abcMultilineLabel1;
}

TLabel *TForm3::Label1() const
{
    return ui->Label1;
}

void TForm3::Label1Click()
{
    OpenMailLink(contactTarget);
}
