#pragma once

#include <QObject>

#include <array>
#include <string>

// The long day names of the user's regional settings, read once and again whenever the
// application is told that the locale changed.
class DayNames : public QObject {
public:
    explicit DayNames(QObject *parent = nullptr);

    // The long name of the current local date's day of the week; never empty.
    std::string TodayLongDayName() const;

    // Monday is 1, Sunday 7.
    std::string LongDayName(int dayOfWeek) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ReadNames();

    std::array<std::string, 7> names;
};
