#pragma once

// All that the rest of the program knows of the window system. The X11 side in toolkit/x11/
// implements it. Where Qt runs on another platform (offscreen, Wayland without XWayland) the calls
// find no X connection of Qt's and do nothing, and ScreenDC() answers nullptr.

#include <functional>
#include <string>

class QObject;
class QWidget;
class ScreenDCBackend;

namespace WindowSystem {

// The start of the program, around the making of its application object, which makeApplication
// does. Before it: picks Qt's xcb platform where the user has chosen none, tries the X display Qt
// will connect to, and keeps a crashing or quitting session manager from ending the program. After
// it: lets go of the tried display, and makes a program that has been asked to save for the
// session's end and then loses its display end with code 0, as at any end of the session.
// Returns the one line that says why the program cannot start, makeApplication not called then;
// an empty text once the application object is made.
std::string Start(int argc, char **argv, const std::function<void()> &makeApplication);

// The screen context that inverts on the screen itself (the root window), where that drawing
// shows: xcb, and no compositing manager that would hide it. nullptr elsewhere.
ScreenDCBackend *ScreenDC();

// The return of a hidden top-level window. Before it is shown again: gives it a normal initial
// state and, when it is flagged to stay on top, the keep-above state, which the window manager
// dropped at the withdrawal; nothing for a visible window.
void PrepareReturn(QWidget *window);
// For a shown window flagged to stay on top: asks the window manager again for the keep-above
// state where the window is not kept above (some window managers now and then miss it).
void KeepAboveAsFlagged(QWidget *window);
// Gives a top-level window a taskbar entry of its own, or takes it away: the program's one entry
// is the main window's.
void SetOwnTaskbarEntry(QWidget *window, bool entry);

// Calls announced from the event loop each time a tray manager announces itself on the screen
// (XEmbed), once Qt has docked its icon there, for as long as owner lives.
void WatchTrayManagers(QObject *owner, std::function<void()> announced);

} // namespace WindowSystem
