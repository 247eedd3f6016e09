#include "SessionManagerLoss.h"

#include <X11/ICE/ICElib.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

void KeepRunning(IceConn connection)
{
    // The connection stays Qt's, which closes it at exit; libICE writes nothing more to it. Its
    // socket, readable for ever at end of file, would wake Qt's notifier again and again: it is
    // replaced under the same number by an eventfd that never becomes readable.
    const int socket = IceConnectionNumber(connection);
    const int quiet = eventfd(0, EFD_CLOEXEC);
    if (socket >= 0 && quiet >= 0 && quiet != socket)
        dup3(quiet, socket, O_CLOEXEC);
    if (quiet >= 0 && quiet != socket)
        close(quiet);
}

} // namespace

void OutliveSessionManager()
{
    IceSetIOErrorHandler(KeepRunning);
}
