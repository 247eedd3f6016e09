#include "ScreenDC.h"

#include "OutlineOverlay.h"
#include "WindowSystem.h"

namespace {
ScreenDCBackend *injectedBackend = nullptr;
}

void SetScreenDCBackend(ScreenDCBackend *backend)
{
    injectedBackend = backend;
}

ScreenDCHandle GetScreenDC()
{
    if (injectedBackend)
        return injectedBackend->acquire();
    if (ScreenDCBackend *screen = WindowSystem::ScreenDC()) {
        if (ScreenDCHandle dc = screen->acquire())
            return dc;
    }
    return OverlayScreenDC().acquire();
}

void DrawFocusRect(ScreenDCHandle dc, const TRect &r)
{
    if (dc)
        dc->backend->drawFocusRect(dc, r);
}

void ReleaseScreenDC(ScreenDCHandle dc)
{
    if (dc)
        dc->backend->release(dc);
}
