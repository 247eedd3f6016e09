// The X session manager dies under a registered client: the client carries on, the dead
// connection goes quiet (no busy loop on its socket), and closing it at exit is safe. A small
// XSMP manager of libSM's own server side runs in a child process and is killed.

#include "SessionManagerLoss.h"

// Before the X headers, whose Bool macro breaks it.
#include <gtest/gtest.h>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

Bool AcceptAnyHost(char *)
{
    return True;
}

Status RegisterClient(SmsConn connection, SmPointer, char *previousId)
{
    free(previousId);
    char *id = SmsGenerateClientID(connection);
    const Status ok = SmsRegisterClientReply(connection, id);
    free(id);
    return ok;
}

void Ignore(SmsConn, SmPointer, ...) {}

Status NewClient(SmsConn, SmPointer, unsigned long *mask, SmsCallbacks *callbacks, char **)
{
    std::memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = RegisterClient;
    callbacks->interact_request.callback = reinterpret_cast<SmsInteractRequestProc>(Ignore);
    callbacks->interact_done.callback = reinterpret_cast<SmsInteractDoneProc>(Ignore);
    callbacks->save_yourself_request.callback = reinterpret_cast<SmsSaveYourselfRequestProc>(Ignore);
    callbacks->save_yourself_phase2_request.callback = reinterpret_cast<SmsSaveYourselfPhase2RequestProc>(Ignore);
    callbacks->save_yourself_done.callback = reinterpret_cast<SmsSaveYourselfDoneProc>(Ignore);
    callbacks->close_connection.callback = reinterpret_cast<SmsCloseConnectionProc>(Ignore);
    callbacks->set_properties.callback = reinterpret_cast<SmsSetPropertiesProc>(Ignore);
    callbacks->delete_properties.callback = reinterpret_cast<SmsDeletePropertiesProc>(Ignore);
    callbacks->get_properties.callback = reinterpret_cast<SmsGetPropertiesProc>(Ignore);
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
          | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
          | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
          | SmsGetPropertiesProcMask;
    return 1;
}

// The child: listens, writes its network address to the pipe, serves until killed.
[[noreturn]] void ServeSessionManager(int out)
{
    char error[256];
    int count = 0;
    IceListenObj *listeners = nullptr;
    if (!SmsInitialize("morvik-test", "1.0", NewClient, nullptr, AcceptAnyHost, sizeof error, error)
        || !IceListenForConnections(&count, &listeners, sizeof error, error))
        _exit(2);
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], AcceptAnyHost);
    char *ids = IceComposeNetworkIdList(count, listeners);
    if (write(out, ids, std::strlen(ids) + 1) <= 0)
        _exit(2);
    close(out);

    std::vector<IceConn> clients;
    for (;;) {
        std::vector<pollfd> fds;
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        for (IceConn client : clients)
            fds.push_back({IceConnectionNumber(client), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        const std::size_t polled = clients.size();
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents & POLLIN) {
                IceAcceptStatus status;
                if (IceConn client = IceAcceptConnection(listeners[i], &status))
                    clients.push_back(client);
            }
        }
        for (std::size_t i = 0; i < polled; ++i) {
            if (fds[count + i].revents & (POLLIN | POLLHUP))
                IceProcessMessages(clients[i], nullptr, nullptr);
        }
    }
}

void SaveYourself(SmcConn connection, SmPointer, int, Bool, int, Bool)
{
    SmcSaveYourselfDone(connection, True);
}

void Nothing(SmcConn, SmPointer) {}

bool Readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR));
}

} // namespace

TEST(SessionManagerLoss, ClientOutlivesTheManager)
{
    // No cookies of the user's: the test manager accepts any local client.
    char authority[] = "/tmp/morvik-iceauth-XXXXXX";
    const int authorityFile = mkstemp(authority);
    ASSERT_GE(authorityFile, 0);
    close(authorityFile);
    setenv("ICEAUTHORITY", authority, 1);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t manager = fork();
    ASSERT_GE(manager, 0);
    if (manager == 0) {
        close(pipeFds[0]);
        ServeSessionManager(pipeFds[1]);
    }
    close(pipeFds[1]);
    std::string address;
    char byte;
    while (read(pipeFds[0], &byte, 1) == 1 && byte != '\0')
        address += byte;
    close(pipeFds[0]);
    ASSERT_FALSE(address.empty());
    setenv("SESSION_MANAGER", address.c_str(), 1);

    OutliveSessionManager();
    SmcCallbacks callbacks{};
    callbacks.save_yourself.callback = SaveYourself;
    callbacks.die.callback = Nothing;
    callbacks.save_complete.callback = Nothing;
    callbacks.shutdown_cancelled.callback = Nothing;
    char *clientId = nullptr;
    char error[256] = {};
    SmcConn session = SmcOpenConnection(nullptr, nullptr, SmProtoMajor, SmProtoMinor,
                                        SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask
                                            | SmcShutdownCancelledProcMask,
                                        &callbacks, nullptr, &clientId, sizeof error, error);
    free(clientId);
    ASSERT_NE(session, nullptr) << error;
    IceConn ice = SmcGetIceConnection(session);
    const int socket = IceConnectionNumber(ice);

    kill(manager, SIGKILL);
    ASSERT_EQ(waitpid(manager, nullptr, 0), manager);
    for (const char *prefix : {"local/", "unix/"}) {
        // The killed manager leaves its socket file behind.
        for (std::size_t at = 0; (at = address.find(prefix, at)) != std::string::npos; ++at) {
            const std::size_t path = address.find(":/", at);
            const std::size_t end = address.find(',', at);
            if (path != std::string::npos && path < end)
                unlink(address.substr(path + 1, end == std::string::npos ? end : end - path - 1).c_str());
        }
    }

    // The end of file is there to read, as Qt's socket notifier sees it; reading it used to end
    // the process with code 1.
    EXPECT_TRUE(Readable(socket));
    EXPECT_EQ(IceProcessMessages(ice, nullptr, nullptr), IceProcessMessagesIOError);
    // Quiet from now on: nothing wakes the event loop for the dead connection.
    EXPECT_FALSE(Readable(socket));
    // Qt closes the connection at exit.
    SmcCloseConnection(session, 0, nullptr);
    unlink(authority);
}
