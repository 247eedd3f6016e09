#pragma once

#include "ShutdownTrigger.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class QWidget;
class TApplication;

// The clock, day name and shutdown the main window works with, under the test's control.
class FakeServices : public ShutdownServices {
public:
    std::string today = "среда";
    HourMinute now{12, 0};
    int requests = 0;

    std::string TodayLongDayName() override { return today; }
    HourMinute CurrentHourMinute() override { return now; }
    void RequestShutdown() override { ++requests; }
};

// The program as its start-up builds it, fresh for each test: the application object with its
// title and icon, then Form1 (given the fake services), Form2 and Form3, and an empty schedule.
class Program {
public:
    explicit Program(const std::string &today = "среда");
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    FakeServices &Services() { return *services; }
    // How often the main window's activation step has run.
    int Activations() const { return activations; }

    // Shows the main window as the program's run does, and waits until it is active.
    bool ShowMain();

private:
    TApplication *previous;
    std::unique_ptr<TApplication> application;
    FakeServices *services;
    int activations = 0;
};

// "Form1.Edit2": the window and the control, for focus records.
QString ControlName(const QWidget *widget);

// Records every control that takes the keyboard focus, in order.
class FocusRecord {
public:
    FocusRecord();
    ~FocusRecord();
    QStringList Seen() const { return seen; }

private:
    QStringList seen;
    QMetaObject::Connection connection;
};
