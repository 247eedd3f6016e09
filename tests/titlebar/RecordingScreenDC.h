#pragma once

// A screen-context backend that draws nothing and remembers everything: how many contexts were taken
// and given back, every draw, and which outlines an inverting screen would still show. It also
// notes every misuse (a draw on a context already given back, a context given back twice), which a
// real screen would answer with garbage or a crash.

#include "ScreenDC.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

class RecordingScreenDC final : public ScreenDCBackend
{
public:
    RecordingScreenDC() { SetScreenDCBackend(this); }
    ~RecordingScreenDC() override { SetScreenDCBackend(nullptr); }

    ScreenDCHandle acquire() override
    {
        // Contexts given back are kept, so a new one never reuses the address of an old one and a
        // late use of the old handle is caught.
        contexts.push_back(std::make_unique<ScreenDCContext>(this));
        ScreenDCHandle dc = contexts.back().get();
        live.insert(dc);
        ++taken;
        calls << QStringLiteral("get");
        return dc;
    }

    void drawFocusRect(ScreenDCHandle dc, const TRect &r) override
    {
        if (onCall)
            onCall();
        if (!live.count(dc))
            misuse << QStringLiteral("draw on a context not held");
        ++draws;
        calls << QStringLiteral("draw %1,%2,%3,%4").arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom);
        // Inverting twice restores: an outline shows while it was drawn an odd number of times.
        const auto key = std::make_tuple(r.Left, r.Top, r.Right, r.Bottom);
        if (!shown.erase(key))
            shown.insert(key);
    }

    void release(ScreenDCHandle dc) override
    {
        if (onCall)
            onCall();
        if (!live.erase(dc)) {
            misuse << QStringLiteral("context given back twice or never taken");
            return;
        }
        ++givenBack;
        calls << QStringLiteral("release");
    }

    void clearLog() { calls.clear(); }
    bool outlineShown() const { return !shown.empty(); }
    int held() const { return int(live.size()); }

    // Called at every draw and release, before it is recorded: lets a test see the world at that moment.
    std::function<void()> onCall;
    int taken = 0;
    int givenBack = 0;
    int draws = 0;
    QStringList calls;
    QStringList misuse;

private:
    std::vector<std::unique_ptr<ScreenDCContext>> contexts;
    std::set<ScreenDCHandle> live;
    std::set<std::tuple<int, int, int, int>> shown;
};
