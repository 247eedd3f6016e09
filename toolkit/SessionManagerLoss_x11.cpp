#include "SessionManagerLoss.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The connection stays Qt's, which closes it at exit; libICE writes nothing more to a broken one.
// Its socket is closed by putting, under the same number, an eventfd that never becomes
// readable: left open at end of file it would wake Qt's notifier again and again.
void Retire(IceConn connection)
{
    const int socket = IceConnectionNumber(connection);
    const int quiet = eventfd(0, EFD_CLOEXEC);
    if (socket >= 0 && quiet >= 0 && quiet != socket)
        dup3(quiet, socket, O_CLOEXEC);
    if (quiet >= 0 && quiet != socket)
        close(quiet);
}

void KeepRunning(IceConn connection)
{
    Retire(connection);
}

// libICE's and libSM's default error handlers end the process on an error that the session
// manager reports as fatal; here the connection is given up instead.
void OnIceError(IceConn connection, Bool, int, unsigned long, int, int severity, IcePointer)
{
    if (severity != IceCanContinue)
        Retire(connection);
}

void OnSessionError(SmcConn connection, Bool, int, unsigned long, int, int severity, SmPointer)
{
    if (severity != IceCanContinue)
        Retire(SmcGetIceConnection(connection));
}

} // namespace

void OutliveSessionManager()
{
    IceSetIOErrorHandler(KeepRunning);
    IceSetErrorHandler(OnIceError);
    SmcSetErrorHandler(OnSessionError);
}
