// The log line's format: timestamp, trimming, error lines, the separator.
#include "engine/LogFormat.h"

#include <QLocale>

#include <algorithm>
#include <ctime>

#include "compose/Text.h"

namespace engine {

// Builds log lines as text: FormatLogLine takes a time of day, a separator and a message and
// returns one finished string. LocalTimeNow and SystemTimeSeparator yield the first two in the
// form it takes, so a caller reads them first and passes them in. The state kept is each thread's
// broken-down time for the last second it read, and function statics set once.
TimeOfDay LocalTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The broken-down time changes once a second; a flood logs many lines a second.
    thread_local time_t cachedSecond = -1;
    thread_local std::tm cached{};
    if (now.tv_sec != cachedSecond) {
        localtime_r(&now.tv_sec, &cached);
        cachedSecond = now.tv_sec;
    }
    return {cached.tm_hour, cached.tm_min, cached.tm_sec, static_cast<int>(now.tv_nsec / 1000000)};
}

QChar TimeSeparatorOf(const QString& timeFormat) {
    // The character right after the hour token, e.g. "HH:mm" -> ':', "h.mm" -> '.'.
    qsizetype i = 0;
    while (i < timeFormat.size() && timeFormat[i] != QLatin1Char('h') &&
           timeFormat[i] != QLatin1Char('H'))
        ++i;
    while (i < timeFormat.size() &&
           (timeFormat[i] == QLatin1Char('h') || timeFormat[i] == QLatin1Char('H')))
        ++i;
    if (i < timeFormat.size()) {
        const QChar c = timeFormat[i];
        // A letter, digit, space or quote is not taken as a separator: "HH'h'mm" stops at the
        // quote and ends up with ':', as does a format without an hour token.
        if (!c.isLetterOrNumber() && !c.isSpace() && c != QLatin1Char('\'')) return c;
    }
    return QLatin1Char(':');
}

QChar SystemTimeSeparator() {
    static const QChar separator =
        TimeSeparatorOf(QLocale::system().timeFormat(QLocale::ShortFormat));
    return separator;
}

namespace {

// Fills the digits from the right, pads with zeros and moves out past them: 7 at width 3 gives
// 007. The value must not be negative; digits beyond width are dropped.
void PutDigits(QChar*& out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = QChar(u'0' + value % 10);
        value /= 10;
    }
    out += width;
}

}  // namespace

QString FormatLogLine(const TimeOfDay& time, QChar separator, QStringView text) {
    const std::u16string_view trimmed = compose::TrimmedView(std::u16string_view(
        reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));

    // 15 is 2+1+2+1+2+1+3 for the time and 3 for " - ". The string starts uninitialized, so the
    // writes below must fill exactly this length.
    QString line(15 + static_cast<qsizetype>(trimmed.size()), Qt::Uninitialized);
    QChar* out = line.data();
    PutDigits(out, time.hour, 2);
    *out++ = separator;
    PutDigits(out, time.minute, 2);
    *out++ = separator;
    PutDigits(out, time.second, 2);
    *out++ = separator;
    PutDigits(out, time.msec, 3);
    *out++ = QLatin1Char(' ');
    *out++ = QLatin1Char('-');
    *out++ = QLatin1Char(' ');
    std::copy(trimmed.begin(), trimmed.end(), reinterpret_cast<char16_t*>(out));
    return line;
}

QString LogLineText(const QString& text) {
    const std::u16string_view trimmed = compose::TrimmedView(std::u16string_view(
        reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
    return QString(reinterpret_cast<const QChar*>(trimmed.data()),
                   static_cast<qsizetype>(trimmed.size()));
}

QString FormatErrorLine(const QString& message) {
    return QStringLiteral("Error: ") + message;
}

const QString& SeparatorText() {
    static const QString separator(93, QLatin1Char('-'));
    return separator;
}

}  // namespace engine
