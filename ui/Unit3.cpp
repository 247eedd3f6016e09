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
