#pragma once

// The log line's format: timestamp, trimming, error lines, the separator.

#include <QChar>
#include <QString>
#include <QStringView>

namespace engine {

// A wall-clock time of day as the log shows it.
struct TimeOfDay {
    int hour = 0;  // 0..23
    int minute = 0;
    int second = 0;
    int msec = 0;
};

// The local time now; cheap enough to read for every log line.
TimeOfDay LocalTimeNow();

// Time separator of a locale's short time format (':' when none is found).
QChar TimeSeparatorOf(const QString& timeFormat);
// The user's time separator, read once.
QChar SystemTimeSeparator();

// "hh:nn:ss:zzz - " + text trimmed of code units up to U+0020 at both ends.
QString FormatLogLine(const TimeOfDay& time, QChar separator, QStringView text);

// The text as a log line shows it: trimmed as FormatLogLine trims it.
QString LogLineText(const QString& text);

// "Error: " + the failure's message, unchanged.
QString FormatErrorLine(const QString& message);

// The text logged after each received message: 93 hyphen-minus characters.
const QString& SeparatorText();

}  // namespace engine
