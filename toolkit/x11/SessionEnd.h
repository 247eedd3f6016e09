#pragma once

// A desktop may take the X display away while its session ends, before its session manager has
// told the program to go (GNOME stops its shell, and XWayland with it, as it sends its clients Die):
// Qt then ends the program with code 1. After this call, a program that has been asked to save for
// the session's end and then loses its display ends with code 0, as at any end of the session;
// every other end keeps its code. Where no XSMP session manager runs but gnome-session does (51
// speaks only D-Bus), the program joins it as a client of its D-Bus interface and agrees to the
// session's end there, as over XSMP. Call once the application object exists (with its platform
// theme, which may open a display connection of its own).
void EndWithTheSessionsDisplay();
