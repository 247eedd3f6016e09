#include "Unit2.h"

#include "Resources.h"
#include "TApplication.h"
#include "ui_Unit2.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2() : ui(std::make_unique<Ui::TForm2>())
{
    ui->setupUi(this);
    ApplyDefinition();
    ui->BitBtn1->SetGlyph(CheckMarkGlyph());
    connect(ui->BitBtn1, &QPushButton::clicked, this, [this] { RunHandler([this] { BitBtn1Click(); }); });
}

TForm2::~TForm2() = default;

QLabel *TForm2::Label1() const
{
    return ui->Label1;
}

TBitBtn *TForm2::BitBtn1() const
{
    return ui->BitBtn1;
}

void TForm2::BitBtn1Click()
{
    Form2->Close();
}
