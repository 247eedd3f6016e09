#pragma once

#include "ScreenDCBackend.h"

// A drawing context for the whole screen, with the one drawing operation the title-bar drag needs:
// an inverting dotted rectangle, so drawing the same rectangle twice leaves the screen as it was.
//
// Where the window system's own drawing on the screen shows (X11 root window, no compositing
// manager), the rectangle is inverted there; elsewhere the overlay outline's frameless,
// input-transparent edge windows stand in for it, with the same toggling behaviour. Tests inject
// their own backend to count and check the calls.

// Never returns nullptr: when the screen itself cannot be drawn on, the overlay backend serves.
ScreenDCHandle GetScreenDC();
// Both ignore a null handle.
void DrawFocusRect(ScreenDCHandle dc, const TRect &r);
void ReleaseScreenDC(ScreenDCHandle dc);

// Routes every later GetScreenDC() to the given backend; nullptr restores the automatic choice.
// The backend is not owned and must outlive the contexts it hands out.
void SetScreenDCBackend(ScreenDCBackend *backend);
