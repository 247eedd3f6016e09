// A small X client for bench/run.sh: times a program from its start to the mapping of its first
// top-level window from X events (no polling), and waits for the states the benchmark steps through.
//
//   launch LOG SECONDS -- PROGRAM [ARGS...]   start PROGRAM (output to LOG); print "pid P", then
//                                             "mapped MS WINDOW" or "mapped none"; exit with its status
//   wait-owner SELECTION SECONDS              until SELECTION (e.g. WM_S0) has an owner
//   wait-active WINDOW SECONDS                until the window manager names WINDOW active
//   wait-unmapped WINDOW SECONDS              until WINDOW is no longer viewable
//   wait-other PID WINDOW SECONDS             until a window of PID other than WINDOW is viewable
//                                             (the tray icon docked); prints its id
// Exit status 2 means the wait timed out.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A window that vanishes between an event and our question about it must not end the watcher.
int IgnoreXErrors(Display *, XErrorEvent *)
{
    return 0;
}

Display *Open()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xwatch: cannot open display\n");
        std::exit(1);
    }
    XSetErrorHandler(IgnoreXErrors);
    return display;
}

long WindowPid(Display *display, Window window)
{
    static const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success && data) {
        if (format == 32 && items == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return pid;
}

Window ActiveWindow(Display *display)
{
    static const Atom netActiveWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), netActiveWindow, 0, 1, False, XA_WINDOW,
                           &type, &format, &items, &after, &data) == Success && data) {
        if (format == 32 && items == 1)
            active = static_cast<Window>(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return active;
}

bool Viewable(Display *display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Depth-first search of the tree for a viewable window of pid other than skip. Qt's XEmbed tray
// icon is override-redirect, so that is not asked here.
Window FindViewable(Display *display, Window window, long pid, Window skip)
{
    if (window != skip && WindowPid(display, window) == pid && Viewable(display, window))
        return window;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = FindViewable(display, children[i], pid, skip);
        if (children)
            XFree(children);
    }
    return found;
}

int Launch(int argc, char **argv)
{
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: xwatch launch LOG SECONDS -- PROGRAM [ARGS...]\n");
        return 1;
    }
    const char *log = argv[0];
    const double timeoutMs = std::atof(argv[1]) * 1e3;
    Display *display = Open();
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);

    const double start = NowMs();
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        const int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "xwatch: cannot run %s: %s\n", argv[3], std::strerror(errno));
        _exit(127);
    }
    std::printf("pid %d\n", static_cast<int>(pid));
    std::fflush(stdout);

    // Qt creates its top-level windows as children of the root; the window manager then reparents
    // them into frames. Watching each new top-level's own structure events gives its MapNotify
    // wherever it ends up, and the frame's MapNotify comes through the root.
    std::set<Window> topLevels;
    Window mapped = 0;
    double mappedAt = 0;
    const int fd = ConnectionNumber(display);
    while (!mapped) {
        if (XPending(display) == 0) {
            const double left = start + timeoutMs - NowMs();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left) + 1) < 0 && errno != EINTR)
                break;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::printf("mapped none\n");
                std::fflush(stdout);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (XPending(display) == 0)
                continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root &&
            !event.xcreatewindow.override_redirect) {
            topLevels.insert(event.xcreatewindow.window);
            XSelectInput(display, event.xcreatewindow.window, StructureNotifyMask);
        } else if (event.type == MapNotify) {
            const double at = NowMs();
            for (Window window : topLevels) {
                if (WindowPid(display, window) == pid && Viewable(display, window)) {
                    mapped = window;
                    mappedAt = at;
                    break;
                }
            }
        }
    }
    if (mapped)
        std::printf("mapped %.1f 0x%lx\n", mappedAt - start, static_cast<unsigned long>(mapped));
    else
        std::printf("mapped none\n");
    std::fflush(stdout);
    XCloseDisplay(display);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The remaining waits are for states, not for times: a short poll is enough.
template <typename Done>
int WaitFor(double seconds, Done done)
{
    const double deadline = NowMs() + seconds * 1e3;
    while (!done()) {
        if (NowMs() > deadline)
            return 2;
        usleep(20000);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: xwatch launch|wait-owner|wait-active|wait-unmapped|wait-other ...\n");
        return 1;
    }
    const std::string command = argv[1];
    if (command == "launch")
        return Launch(argc - 2, argv + 2);

    Display *display = Open();
    if (command == "wait-owner" && argc == 4) {
        const Atom selection = XInternAtom(display, argv[2], False);
        return WaitFor(std::atof(argv[3]), [&] { return XGetSelectionOwner(display, selection) != 0; });
    }
    if (command == "wait-active" && argc == 4) {
        const Window window = std::strtoul(argv[2], nullptr, 0);
        return WaitFor(std::atof(argv[3]), [&] { return ActiveWindow(display) == window; });
    }
    if (command == "wait-unmapped" && argc == 4) {
        const Window window = std::strtoul(argv[2], nullptr, 0);
        return WaitFor(std::atof(argv[3]), [&] { return !Viewable(display, window); });
    }
    if (command == "wait-other" && argc == 5) {
        const long pid = std::strtol(argv[2], nullptr, 10);
        const Window skip = std::strtoul(argv[3], nullptr, 0);
        Window found = 0;
        const int result = WaitFor(std::atof(argv[4]), [&] {
            found = FindViewable(display, DefaultRootWindow(display), pid, skip);
            return found != 0;
        });
        if (found)
            std::printf("0x%lx\n", static_cast<unsigned long>(found));
        return result;
    }
    std::fprintf(stderr, "xwatch: unknown command or arguments\n");
    return 1;
}
