#include "Unit1.h"

#include "Resources.h"
#include "ScreenFont.h"
#include "ShutdownTrigger.h"
#include "SystemServices.h"
#include "TApplication.h"
#include "TBitBtn.h"
#include "TComboBox.h"
#include "TEdit.h"
#include "TPanel.h"
#include "TTimer.h"
#include "TabcPicSpeedBtn.h"
#include "TabcTrayIcon.h"
#include "Unit2.h"
#include "Unit3.h"
#include "WeekDays.h"
#include "ui_Unit1.h"

#include <QEvent>
#include <QMenu>
#include <QWindowStateChangeEvent>

Schedule Shutdown;
TForm1 *Form1 = nullptr;

TForm1::TForm1()
    : ui(std::make_unique<Ui::TForm1>()), services(std::make_unique<SystemServices>()), drag(this)
{
    ui->setupUi(this);
    ApplyDefinition();
    QFont font(ScreenFont::Family());
    font.setPixelSize(11);
    setFont(font);

    ui->BitBtn1->SetGlyph(CheckMarkGlyph());
    // No item is selected at creation, though the field shows the first one.
    ui->ComboBox1->SetText(ui->ComboBox1->itemText(0));

    // The timer is on from creation until the first activation switches it off.
    timer1 = new TTimer(this);
    timer1->setObjectName(QStringLiteral("Timer1"));
    timer1->SetInterval(Timer1Interval);
    timer1->OnTimer = [this] { Timer1Timer(); };
    timer1->SetEnabled(true);

    popupMenu1 = new QMenu(this);
    popupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    n1 = popupMenu1->addAction(QIcon(BackArrowGlyph()), QStringLiteral("Изменить параметры"));
    n1->setObjectName(QStringLiteral("N1"));
    n2 = popupMenu1->addAction(QIcon(CheckMarkGlyph()), QStringLiteral("Закрыть"));
    n2->setObjectName(QStringLiteral("N2"));
    connect(n1, &QAction::triggered, this, [this] { RunHandler([this] { N1Click(); }); });
    connect(n2, &QAction::triggered, this, [this] { RunHandler([this] { N2Click(); }); });

    trayIcon1 = new TabcTrayIcon(this);
    trayIcon1->setObjectName(QStringLiteral("abcTrayIcon1"));
    trayIcon1->SetOptions({TabcTrayIconOption::atiShowOnDblClick, TabcTrayIconOption::atiHideOnClose,
                           TabcTrayIconOption::atiTerminateOnLogoff});
    trayIcon1->SetPopupMenu(popupMenu1);
    trayIcon1->OnDblClick = [this] { abcTrayIcon1DblClick(); };
    trayIcon1->OnAreaChanged = [this] { AreaChanged(); };

    OnActivate = [this] { FormActivate(); };
    connect(ui->BitBtn1, &QPushButton::clicked, this, [this] { RunHandler([this] { BitBtn1Click(); }); });

    // The strip and the buttons run these inside the application's net themselves.
    ui->Panel1->OnMouseDown = [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        Panel1MouseDown(button, shift, x, y);
    };
    ui->Panel1->OnMouseMove = [this](Qt::KeyboardModifiers shift, int x, int y) { Panel1MouseMove(shift, x, y); };
    ui->Panel1->OnMouseUp = [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        Panel1MouseUp(button, shift, x, y);
    };
    // No left release will come (the window lost the mouse): end the drag where it stands.
    ui->Panel1->OnCaptureLost = [this] { drag.CaptureLost(); };
    ui->abcPicSpeedBtn1->OnClick = [this] { abcPicSpeedBtn1Click(); };
    ui->abcPicSpeedBtn2->OnClick = [this] { abcPicSpeedBtn2Click(); };
    ui->abcPicSpeedBtn3->OnClick = [this] { abcPicSpeedBtn3Click(); };
}

TForm1::~TForm1() = default;

void TForm1::SetServices(std::unique_ptr<ShutdownServices> value)
{
    services = std::move(value);
}

TPanel *TForm1::Panel1() const { return ui->Panel1; }
TComboBox *TForm1::ComboBox1() const { return ui->ComboBox1; }
TEdit *TForm1::Edit1() const { return ui->Edit1; }
TEdit *TForm1::Edit2() const { return ui->Edit2; }
TBitBtn *TForm1::BitBtn1() const { return ui->BitBtn1; }
TabcPicSpeedBtn *TForm1::abcPicSpeedBtn1() const { return ui->abcPicSpeedBtn1; }
TabcPicSpeedBtn *TForm1::abcPicSpeedBtn2() const { return ui->abcPicSpeedBtn2; }
TabcPicSpeedBtn *TForm1::abcPicSpeedBtn3() const { return ui->abcPicSpeedBtn3; }

void TForm1::FormActivate()
{
    ui->BitBtn1->setFocus(Qt::OtherFocusReason);
    timer1->SetEnabled(false);
    if (const auto index = FindDayIndex(services->TodayLongDayName()))
        ui->ComboBox1->SetItemIndex(*index);
}

void TForm1::BitBtn1Click()
{
    const std::string hours = ui->Edit1->text().toStdString();
    const std::string minutes = ui->Edit2->text().toStdString();
    if (!ValidateEntry(hours, minutes)) {
        Exception1();
        return;
    }
    EnterTrayMode();
    // On before the schedule is stored: the first tick comes a whole period later and sees it whole.
    timer1->SetEnabled(true);
    StoreSchedule(Shutdown, hours, minutes, ui->ComboBox1->ItemIndex());
}

void TForm1::Exception1()
{
    const std::string hours = ui->Edit1->text().toStdString();
    const std::string minutes = ui->Edit2->text().toStdString();
    for (EntryField field : ChooseErrorFocus(hours, minutes))
        (field == EntryField::Minutes ? ui->Edit2 : ui->Edit1)->setFocus(Qt::OtherFocusReason);
    Form2->ShowModal();
}

void TForm1::Timer1Timer()
{
    ShutdownTick(Shutdown, *services);
}

void TForm1::EnterTrayMode()
{
    Application->Minimize();
    // Where no notification area could show the icon, withdrawing the window would leave no way
    // back: it stays iconified with its taskbar button until an area appears.
    if (trayIcon1->AreaPresent())
        Application->HideWindow();
    else
        awaitingArea = true;
    trayIcon1->SetVisible(true);
}

void TForm1::AreaChanged()
{
    if (!awaitingArea || !trayIcon1->AreaPresent())
        return;
    // The icon docks by itself; from now on it is the way back.
    awaitingArea = false;
    Application->HideWindow();
}

void TForm1::changeEvent(QEvent *event)
{
    TForm::changeEvent(event);
    // Brought back from the taskbar or the overview while that is the way back: as the tray
    // menu's "Изменить параметры".
    if (event->type() == QEvent::WindowStateChange && awaitingArea && !(windowState() & Qt::WindowMinimized)
        && (static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowMinimized))
        RunHandler([this] { N1Click(); });
}

void TForm1::N1Click()
{
    awaitingArea = false;
    Application->Restore();
    Application->ShowWindow();
    trayIcon1->SetVisible(false);
    timer1->SetEnabled(false);
}

void TForm1::N2Click()
{
    Application->Terminate();
}

void TForm1::abcTrayIcon1DblClick()
{
    N1Click();
}

void TForm1::Panel1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    drag.MouseDown(button, shift, X, Y);
}

void TForm1::Panel1MouseMove(Qt::KeyboardModifiers shift, int X, int Y)
{
    drag.MouseMove(shift, X, Y);
}

void TForm1::Panel1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    drag.MouseUp(button, shift, X, Y);
}

void TForm1::abcPicSpeedBtn1Click()
{
    Application->Terminate();
}

void TForm1::abcPicSpeedBtn2Click()
{
    // Only the first step of the way into the tray: the taskbar button stays, no icon, timer as it is.
    Application->Minimize();
}

void TForm1::abcPicSpeedBtn3Click()
{
    Form3->ShowModal();
}
