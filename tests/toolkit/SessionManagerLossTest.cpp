// The X session manager dies under a registered client: the client carries on, the dead
// connection goes quiet (no busy loop on its socket), and closing it at exit is safe. A small
// XSMP manager of libSM's own server side runs in a child process and is killed.

#include "SessionManagerLoss.h"

// Before the X headers, whose Bool macro breaks it.
#include <gtest/gtest.h>

#include <X11/ICE/ICElib.h>
#include <X11/ICE/ICEmsg.h>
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

// The manager answers the registration with an error fatal to the connection.
bool reportFatalError = false;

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
    if (reportFatalError)
        _IceErrorBadMinor(SmsGetIceConnection(connection), 0, 0x7f, IceFatalToConnection);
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

struct Client {
    pid_t manager = -1;
    std::string address;
    SmcConn session = nullptr;
    char authority[32] = "/tmp/morvik-iceauth-XXXXXX";

    // Starts the manager and registers with it.
    void Start(bool fatalError)
    {
        // No cookies of the user's: the test manager accepts any local client.
        const int authorityFile = mkstemp(authority);
        ASSERT_GE(authorityFile, 0);
        close(authorityFile);
        setenv("ICEAUTHORITY", authority, 1);

        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        manager = fork();
        ASSERT_GE(manager, 0);
        if (manager == 0) {
            close(pipeFds[0]);
            reportFatalError = fatalError;
            ServeSessionManager(pipeFds[1]);
        }
        close(pipeFds[1]);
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
        session = SmcOpenConnection(nullptr, nullptr, SmProtoMajor, SmProtoMinor,
                                    SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask
                                        | SmcShutdownCancelledProcMask,
                                    &callbacks, nullptr, &clientId, sizeof error, error);
        free(clientId);
        ASSERT_NE(session, nullptr) << error;
    }

    int Socket() const { return IceConnectionNumber(SmcGetIceConnection(session)); }

    void KillManager()
    {
        if (manager <= 0)
            return;
        kill(manager, SIGKILL);
        waitpid(manager, nullptr, 0);
        manager = -1;
        // The killed manager leaves its socket file behind.
        for (std::size_t at = 0; (at = address.find("unix/", at)) != std::string::npos; ++at) {
            const std::size_t path = address.find(":/", at);
            const std::size_t end = address.find(',', at);
            if (path != std::string::npos && path < end)
                unlink(address.substr(path + 1, end == std::string::npos ? end : end - path - 1).c_str());
        }
    }

    ~Client()
    {
        KillManager();
        // Qt closes the connection at exit: safe also after it broke.
        if (session)
            SmcCloseConnection(session, 0, nullptr);
        unlink(authority);
    }
};

} // namespace

TEST(SessionManagerLoss, ClientOutlivesTheManager)
{
    Client client;
    ASSERT_NO_FATAL_FAILURE(client.Start(false));
    client.KillManager();
    // The end of file is there to read, as Qt's socket notifier sees it; reading it used to end
    // the process with code 1.
    EXPECT_TRUE(Readable(client.Socket()));
    EXPECT_EQ(IceProcessMessages(SmcGetIceConnection(client.session), nullptr, nullptr), IceProcessMessagesIOError);
    // Quiet from now on: nothing wakes the event loop for the dead connection.
    EXPECT_FALSE(Readable(client.Socket()));
}

// A manager that reports an error fatal to the connection: the client gives the connection up
// and carries on.
TEST(SessionManagerLoss, ClientOutlivesAFatalError)
{
    Client client;
    ASSERT_NO_FATAL_FAILURE(client.Start(true));
    pollfd entry{client.Socket(), POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 30000), 1);
    IceProcessMessages(SmcGetIceConnection(client.session), nullptr, nullptr);
    EXPECT_FALSE(Readable(client.Socket()));
}

// The manager leaves right after its last message, as mate-session does after Die: the client's
// answer (Qt closes the connection on Die) goes to a socket with nobody at the other end. That
// must be an error of the connection, not SIGPIPE, which ends the process.
TEST(SessionManagerLoss, ClientAnswersAManagerThatLeft)
{
    signal(SIGPIPE, SIG_DFL);
    Client client;
    ASSERT_NO_FATAL_FAILURE(client.Start(false));
    client.KillManager();
    SmcCloseConnection(client.session, 0, nullptr);
    client.session = nullptr;
    struct sigaction pipe {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe), 0);
    // Not ignored: a program started after this gets the default again at exec.
    EXPECT_NE(pipe.sa_handler, SIG_IGN);
}
