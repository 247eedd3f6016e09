/*
 * Builds the whole program for a test and takes it down again, and offers helpers that name
 * controls and record focus changes. The constructor fills the global application and form
 * pointers, and the destructor resets them, so one test leaves no forms or schedule to the next.
 */
#include "Program.h"

#include "NotificationArea.h"
#include "Resources.h"
#include "TApplication.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QApplication>
#include <QtTest>

// Members are initialised in declaration order, so the old Application pointer is saved before the
// new object is built.
Program::Program(const std::string &today) : previous(Application), application(std::make_unique<TApplication>())
{
    Shutdown = Schedule{};
    // Offscreen has no notification area: the windows are tested as on a desktop with one.
    NotificationArea::SetProbe([] { return true; });
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Morvik 1.01"));
    Application->SetIcon(MainIcon());
    Application->CreateForm(Form1);
    auto fake = std::make_unique<FakeServices>();
    fake->today = today;
    // Form1 takes over ownership two lines down; this plain pointer only lets the test reach the
    // fake afterwards.
    services = fake.get();
    Form1->SetServices(std::move(fake));
    // The form's own handler is copied and still called, so counting adds to the activation step
    // without replacing it.
    const auto activate = Form1->OnActivate;
    Form1->OnActivate = [this, activate] {
        ++activations;
        activate();
    };
    Application->CreateForm(Form2);
    Application->CreateForm(Form3);
}

Program::~Program()
{
    application.reset();
    Form1 = nullptr;
    Form2 = nullptr;
    Form3 = nullptr;
    Shutdown = Schedule{};
    NotificationArea::SetProbe({});
    Application = previous;
}

bool Program::ShowMain()
{
    Form1->Show();
    return QTest::qWaitForWindowActive(Form1);
}

QString ControlName(const QWidget *widget)
{
    if (!widget)
        return QStringLiteral("none");
    return widget->window()->objectName() + u'.' + widget->objectName();
}

FocusRecord::FocusRecord()
{
    // FocusRecord is no QObject and the lambda holds its address, so the destructor has to
    // disconnect by hand.
    connection = QObject::connect(qApp, &QApplication::focusChanged, qApp, [this](QWidget *, QWidget *now) {
        if (now)
            seen << ControlName(now);
    });
}

FocusRecord::~FocusRecord()
{
    QObject::disconnect(connection);
}
