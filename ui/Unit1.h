#pragma once

#include "Schedule.h"
#include "TForm.h"
#include "TitleBarDrag.h"

#include <memory>

namespace Ui {
class TForm1;
}
class QAction;
class QMenu;
class ShutdownServices;
class TBitBtn;
class TComboBox;
class TEdit;
class TPanel;
class TTimer;
class TabcPicSpeedBtn;
class TabcTrayIcon;

// The schedule the due check acts on; 0, 0 and no day at start, nothing kept between runs.
extern Schedule Shutdown;

// The main window: one sentence to enter the day and time, the title strip, the tray icon.
class TForm1 : public TForm {
    Q_OBJECT

public:
    TForm1();
    ~TForm1() override;

    // The clock, day names and shutdown the window works with; the system's unless replaced.
    void SetServices(std::unique_ptr<ShutdownServices> value);

    TPanel *Panel1() const;
    TComboBox *ComboBox1() const;
    TEdit *Edit1() const;
    TEdit *Edit2() const;
    TBitBtn *BitBtn1() const;
    TabcPicSpeedBtn *abcPicSpeedBtn1() const;
    TabcPicSpeedBtn *abcPicSpeedBtn2() const;
    TabcPicSpeedBtn *abcPicSpeedBtn3() const;
    TTimer *Timer1() const { return timer1; }
    TabcTrayIcon *abcTrayIcon1() const { return trayIcon1; }
    QMenu *PopupMenu1() const { return popupMenu1; }
    QAction *N1() const { return n1; }
    QAction *N2() const { return n2; }

    void FormActivate();
    void BitBtn1Click();
    void Exception1();
    void Timer1Timer();
    void EnterTrayMode();
    void N1Click();
    void N2Click();
    void abcTrayIcon1DblClick();

    // The title strip: the drag of the window by its outline, and the three caption buttons.
    void Panel1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void Panel1MouseMove(Qt::KeyboardModifiers shift, int X, int Y);
    void Panel1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void abcPicSpeedBtn1Click();
    void abcPicSpeedBtn2Click();
    void abcPicSpeedBtn3Click();

    // The drag's state: StartX, StartY, MouseX, MouseY, ScreenDC, DragRect and Dragging.
    const TitleBarDrag &Drag() const { return drag; }

    // In tray mode with no notification area to show the icon: the taskbar button is the way back.
    bool AwaitingArea() const { return awaitingArea; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void AreaChanged();

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<ShutdownServices> services;
    TTimer *timer1;
    TabcTrayIcon *trayIcon1;
    QMenu *popupMenu1;
    QAction *n1;
    QAction *n2;
    TitleBarDrag drag;
    bool awaitingArea = false;
};

extern TForm1 *Form1;
