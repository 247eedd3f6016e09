#include "DayNames.h"

#include "LocalClock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>

namespace {
const char *const englishNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};

// Day names follow the time category of the regional settings, as the system locale reads it at
// start. Qt keeps its system locale for the whole run, so a later change is read here the same way.
QLocale TimeLocale()
{
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty())
            return QLocale(QString::fromLatin1(value));
    }
    return QLocale::system();
}
} // namespace

DayNames::DayNames(QObject *parent) : QObject(parent)
{
    ReadNames();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

void DayNames::ReadNames()
{
    // Qt's locale data (CLDR) names the days as the regional settings do, lower case in Russian;
    // glibc's capitalised names would never match the week-day table.
    const QLocale locale = TimeLocale();
    for (int day = 1; day <= 7; ++day) {
        const QString name = locale.dayName(day, QLocale::LongFormat);
        names[day - 1] = name.isEmpty() ? englishNames[day - 1] : name.toStdString();
    }
}

std::string DayNames::LongDayName(int dayOfWeek) const
{
    return names[static_cast<std::size_t>(dayOfWeek - 1)];
}

std::string DayNames::TodayLongDayName() const
{
    return LongDayName(CurrentDayOfWeek());
}

bool DayNames::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
        ReadNames();
    return QObject::eventFilter(watched, event);
}
