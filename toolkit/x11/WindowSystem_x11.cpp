#include "WindowSystem.h"

#include "SessionEnd.h"
#include "SessionManagerLoss.h"
#include "X11Display.h"

std::string WindowSystem::Start(int argc, char **argv, const std::function<void()> &makeApplication)
{
    if (std::string problem = X11DisplayProblem(argc, argv); !problem.empty())
        return problem;
    // Qt connects to the session manager as it makes the application object.
    OutliveSessionManager();
    makeApplication();
    ReleaseTriedDisplay();
    EndWithTheSessionsDisplay();
    return {};
}
