#pragma once

#include <QAccessible>
#include <QPointer>
#include <QWidget>

#include <functional>

class QEventLoop;

// A top-level window of the program: first-show placement on the virtual desktop, the first
// activation, and modal display.
class TForm : public QWidget {
    Q_OBJECT

public:
    enum class Position { Designed, DesktopCenter };

    explicit TForm(QWidget *parent = nullptr);

    // Applies the window settings that the window definition holds as properties: borderStyle
    // (bsNone, bsSingle), borderIcons (biSystemMenu, biMinimize, biMaximize), formStyle
    // (fsStayOnTop), position (poDesktopCenter), color, and accessibleRole (a QAccessible::Role
    // name such as Dialog or AlertMessage; a window, Window, without it). The designed size is the
    // client size.
    void ApplyDefinition();

    bool StayOnTop() const { return stayOnTop; }
    // What assistive technology is told the window is.
    QAccessible::Role AccessibleRole() const { return accessibleRole; }

    // Shows the window (placed on the desktop the first time).
    void Show();

    // Shows the window modally and returns its modal result, which is always mrCancel. Other
    // windows take no input meanwhile and the main window is not kept on top.
    int ShowModal();
    void Close();
    bool IsModal() const { return modalLoop != nullptr; }

    // Runs once, at the window's first activation after start-up.
    std::function<void()> OnActivate;

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void PlaceOnFirstShow();
    bool IsOwnedForm() const;

    Position position = Position::Designed;
    bool stayOnTop = false;
    QAccessible::Role accessibleRole = QAccessible::Window;
    bool canMinimize = true;
    bool placed = false;
    bool activatedOnce = false;
    int modalResult = 0;
    QEventLoop *modalLoop = nullptr;
};

// While alive, the given window is not kept above others; nested uses are counted.
class TopmostSuspension {
public:
    explicit TopmostSuspension(TForm *form);
    ~TopmostSuspension();
    TopmostSuspension(const TopmostSuspension &) = delete;
    TopmostSuspension &operator=(const TopmostSuspension &) = delete;

private:
    QPointer<TForm> form;
};

// Left and top that centre a window of the given size on the whole virtual desktop, never below 0.
QPoint DesktopCenteredTopLeft(const QSize &windowSize);
