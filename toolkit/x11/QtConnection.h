#pragma once

#include <QtGui/qguiapplication_platform.h>

// Qt's own connection to the X server, for the X11 side to work on Qt's windows: nullptr before the
// application object exists, and when Qt runs on another platform than xcb.
Display *QtDisplay();
xcb_connection_t *QtConnection();
