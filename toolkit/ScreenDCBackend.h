#pragma once

#include "TRect.h"

// What a screen context does, for the two that draw (the window system's on the screen itself, the
// overlay outline elsewhere) and for tests that record the calls.

class ScreenDCBackend;

// Every context remembers the backend that made it, so a context taken before a backend switch is
// still drawn and given back by the backend it came from.
struct ScreenDCContext
{
    explicit ScreenDCContext(ScreenDCBackend *owner) : backend(owner) {}
    virtual ~ScreenDCContext() = default;
    ScreenDCBackend *const backend;
};

using ScreenDCHandle = ScreenDCContext *;

class ScreenDCBackend
{
public:
    virtual ~ScreenDCBackend() = default;
    // Returns nullptr when no context can be had.
    virtual ScreenDCHandle acquire() = 0;
    // An inverting dotted rectangle: drawing the same rectangle twice leaves the screen as it was.
    virtual void drawFocusRect(ScreenDCHandle dc, const TRect &r) = 0;
    // Gives the context back and frees it; the handle is dangling afterwards.
    virtual void release(ScreenDCHandle dc) = 0;
};
