// Xlib in a source of its own: its headers define None, Bool, Status, KeyPress and more as macros,
// which break Qt code in the same file.
#include "DevicePixels.h"
#include "QtConnection.h"
#include "ScreenDCBackend.h"
#include "WindowSystem.h"

#include <X11/Xlib.h>

#include <string>

namespace {

struct RootContext : ScreenDCContext
{
    RootContext(ScreenDCBackend *owner, Display *d, ::Window w, GC g)
        : ScreenDCContext(owner), display(d), root(w), gc(g)
    {
    }
    Display *display;
    ::Window root;
    GC gc;
};

// One dotted line of pixels, dots on the pixels whose x + y is even (a fixed checker aligned to
// the screen, as the classic focus rectangle has), so a moved outline keeps its dots in line.
void dottedLine(const RootContext &c, int x0, int y0, int x1, int y1)
{
    static const char dashes[] = {1, 1};
    XSetDashes(c.display, c.gc, (x0 + y0) & 1, dashes, 2);
    XDrawLine(c.display, c.root, c.gc, x0, y0, x1, y1);
}

class RootWindowBackend final : public ScreenDCBackend
{
public:
    ScreenDCHandle acquire() override
    {
        Display *display = QtDisplay();
        if (!display)
            return nullptr;
        const ::Window root = DefaultRootWindow(display);
        XGCValues values{};
        values.function = GXinvert;
        values.plane_mask = AllPlanes;
        values.subwindow_mode = IncludeInferiors;
        values.line_style = LineOnOffDash;
        values.line_width = 0;
        values.cap_style = CapButt;
        values.graphics_exposures = False;
        GC gc = XCreateGC(display, root,
                          GCFunction | GCPlaneMask | GCSubwindowMode | GCLineStyle | GCLineWidth
                              | GCCapStyle | GCGraphicsExposures,
                          &values);
        if (!gc)
            return nullptr;
        return new RootContext(this, display, root, gc);
    }

    void drawFocusRect(ScreenDCHandle dc, const TRect &r) override
    {
        const auto &c = static_cast<const RootContext &>(*dc);
        // The rectangle comes in window coordinates; the root window counts device pixels, at the
        // scale of the monitor the window would stand on.
        const TRect d = ToDevicePixels(r);
        const int left = d.Left;
        const int top = d.Top;
        const int right = d.Right - 1;   // last column
        const int bottom = d.Bottom - 1; // last row
        if (right < left || bottom < top)
            return;
        // Four lines that share no pixel: with an inverting function a pixel drawn twice would vanish,
        // and the corners of XDrawRectangle are drawn twice with thin lines.
        dottedLine(c, left, top, right, top);
        if (bottom > top)
            dottedLine(c, left, bottom, right, bottom);
        if (bottom - top > 1) {
            dottedLine(c, left, top + 1, left, bottom - 1);
            if (right > left)
                dottedLine(c, right, top + 1, right, bottom - 1);
        }
        XFlush(c.display);
    }

    void release(ScreenDCHandle dc) override
    {
        auto *c = static_cast<RootContext *>(dc);
        XFreeGC(c->display, c->gc);
        XFlush(c->display);
        delete c;
    }
};

// Inverting on the root window shows unless a compositing manager owns the screen's
// _NET_WM_CM_S<n> selection: it paints the screen from the windows' own contents.
bool RootWindowDrawingVisible(Display *display)
{
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) == None;
}

} // namespace

ScreenDCBackend *WindowSystem::ScreenDC()
{
    static RootWindowBackend backend;
    Display *display = QtDisplay();
    return display && RootWindowDrawingVisible(display) ? &backend : nullptr;
}
