#include "Unit3.h"

#include "MailLink.h"
#include "TApplication.h"
#include "ui_Unit3.h"

#include <QMouseEvent>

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
    ui->Label1->installEventFilter(this);
}

TForm3::~TForm3() = default;

TabcMultilineLabel *TForm3::abcMultilineLabel1() const
{
    return ui->abcMultilineLabel1;
}

QLabel *TForm3::Label1() const
{
    return ui->Label1;
}

void TForm3::Label1Click()
{
    OpenMailLink(contactTarget);
}

bool TForm3::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Label1 && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && ui->Label1->rect().contains(mouse->position().toPoint()))
            Application->Guard([this] { Label1Click(); });
    }
    return TForm::eventFilter(watched, event);
}
