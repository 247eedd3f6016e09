#pragma once

#include <string>

// The program needs an X11 display (XWayland's under Wayland). Picks Qt's xcb platform when the
// user has chosen none, and tries the display Qt will connect to. Gives the one line that says why
// the program cannot start, or an empty text when it can, or when the user chose another platform
// (Qt then reports what goes wrong itself).
std::string X11DisplayProblem(int argc, char **argv);
