#pragma once

// A D-Bus client connection whose every step has a deadline. libdbus directly, not QtDBus: QtDBus
// connects and registers in its one manager thread, which also carries the tray icon's session
// bus, and no timeout covers that step.

#include <chrono>
#include <string>

struct DBusConnection;
struct DBusMessage;

using BusClock = std::chrono::steady_clock;

// A reply, an error, or nothing by the deadline.
class BusReply {
public:
    BusReply() = default;
    explicit BusReply(DBusMessage *message);
    BusReply(BusReply &&other) noexcept;
    BusReply &operator=(BusReply &&other) noexcept;
    BusReply(const BusReply &) = delete;
    BusReply &operator=(const BusReply &) = delete;
    ~BusReply();

    bool Answered() const { return message != nullptr; }
    bool IsError() const;
    // Empty unless IsError().
    std::string ErrorName() const;
    // The reply's first argument, when it is a boolean; false otherwise (and ok is set to false).
    bool Boolean(bool *ok) const;
    // The first argument of a reply whose one argument is a variant holding a boolean.
    bool VariantBoolean(bool *ok) const;

private:
    DBusMessage *message = nullptr;
};

class BusConnection {
public:
    BusConnection() = default;
    BusConnection(const BusConnection &) = delete;
    BusConnection &operator=(const BusConnection &) = delete;
    ~BusConnection();

    enum class Opened { Yes, NoBus, NoAnswer };
    // Connects and registers (Hello) by the deadline.
    Opened Open(const std::string &address, BusClock::time_point deadline);
    // Sends the call and waits for its answer until the deadline. Takes the message over.
    BusReply Call(DBusMessage *call, BusClock::time_point deadline) { return Call(call, deadline, deadline); }
    // The same, with a later deadline for the answer than for writing the call out: a call not
    // written by writtenBy is dropped unsent.
    BusReply Call(DBusMessage *call, BusClock::time_point writtenBy, BusClock::time_point answeredBy);
    // Sends a call that expects no reply, written out by the deadline. Takes the message over.
    bool Send(DBusMessage *call, BusClock::time_point deadline);
    bool HasOwner(const std::string &name, BusClock::time_point deadline, bool *answered);

private:
    bool Pump(BusClock::time_point deadline);
    void Close();

    DBusConnection *connection = nullptr;
};

// A method call to a well-known name; no service is started for it unless autoStart.
DBusMessage *NewMethodCall(const char *destination, const char *path, const char *interface,
                           const char *method, bool autoStart = false);
