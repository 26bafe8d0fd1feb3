// How the options' values are read: numbers, times, check kinds and forms, telegram fields.
#include "cli/OptionValues.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <string_view>

#include "cli/Options.h"
#include "compose/Escapes.h"
#include "engine/Utf16.h"

namespace cli {

bool AllDigits(const QString& text) {
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// A decimal whole number in [low, high]; nothing else (no sign, blanks or hex).
std::uint64_t ParseWholeNumber(const QString& option, const QString& value, std::uint64_t low,
                               std::uint64_t high) {
    const std::optional<std::uint64_t> number = compose::ParseWholeNumber(ToU16(value), low, high);
    if (!number)
        ThrowUsageError(QStringLiteral("%1 takes a whole number from %2 to %3, not \"%4\"")
                            .arg(option)
                            .arg(low)
                            .arg(high)
                            .arg(value));
    return *number;
}

// A time option's value in milliseconds, in [low, high]: a bare number in the
// option's own unit (so that scripts keep working), or one with its unit.
std::uint64_t ParseTime(const QString& option, const QString& value, compose::TimeUnit bare,
                        std::uint64_t low, std::uint64_t high) {
    const std::optional<std::uint64_t> ms = compose::ParseMilliseconds(ToU16(value), bare);
    if (!ms)
        ThrowUsageError(QStringLiteral("%1 takes %2 or a time with its unit (%3), not \"%4\"")
                            .arg(option,
                                 bare == compose::TimeUnit::Seconds
                                     ? QStringLiteral("seconds (such as 5 or 0.5)")
                                     : QStringLiteral("milliseconds (such as 500)"),
                                 QStringLiteral("250ms, 1.5s, 2min or 1h"), value));
    if (*ms < low || *ms > high)
        ThrowUsageError(QStringLiteral("%1 takes a time from %2 ms to %3 ms, not \"%4\"")
                            .arg(option)
                            .arg(low)
                            .arg(high)
                            .arg(value));
    return *ms;
}

int ParseMs(const QString& option, const QString& value, int low, int high) {
    return static_cast<int>(ParseTime(option, value, compose::TimeUnit::Milliseconds,
                                      static_cast<std::uint64_t>(low),
                                      static_cast<std::uint64_t>(high)));
}

// "none, crc16 or sum8", from the table of check algorithms.
QString CheckNameList() {
    return QString::fromStdString(compose::CheckNames(", ", " or "));
}

compose::CheckChoice ParseCheckChoice(const QString& option, const QString& value) {
    if (const compose::CheckAlgorithm* algorithm =
            compose::FindCheckAlgorithm(std::string_view(value.toStdString())))
        return algorithm->choice;
    ThrowUsageError(QStringLiteral("%1 takes %2, not \"%3\"").arg(option, CheckNameList(), value));
}

compose::CheckForm ParseCheckForm(const QString& value) {
    if (const std::optional<compose::CheckForm> form =
            compose::FindCheckForm(std::string_view(value.toStdString())))
        return *form;
    ThrowUsageError(QStringLiteral("--check-as takes %1, not \"%2\"")
                        .arg(QString::fromStdString(compose::CheckFormNames(", ", " or ")), value));
}

// --check's help: each algorithm with its digits, the default marked.
QString CheckDescription(compose::CheckChoice defaultChoice) {
    QString description =
        QStringLiteral("check value appended to the text (listen: to every reply): ");
    const auto algorithms = compose::CheckAlgorithms();
    for (std::size_t i = 0; i < algorithms.size(); ++i) {
        const compose::CheckAlgorithm& algorithm = algorithms[i];
        if (i > 0)
            description +=
                i + 1 == algorithms.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        description += QString::fromUtf8(algorithm.name.data(), qsizetype(algorithm.name.size()));
        QStringList about;
        if (!algorithm.note.empty())
            about << QString::fromUtf8(algorithm.note.data(), qsizetype(algorithm.note.size()));
        if (!algorithm.alias.empty())
            about << QStringLiteral("or ") + QString::fromUtf8(algorithm.alias.data(),
                                                               qsizetype(algorithm.alias.size()));
        if (algorithm.digits > 0) about << QStringLiteral("%1 hex digits").arg(algorithm.digits);
        QString inner = about.join(QStringLiteral(", "));
        if (algorithm.choice == defaultChoice)
            inner =
                inner.isEmpty() ? QStringLiteral("default") : QStringLiteral("default; ") + inner;
        if (!inner.isEmpty()) description += QStringLiteral(" (") + inner + QLatin1Char(')');
    }
    return description;
}

// The window's telegram fields: digits only where it takes digits only, and
// no longer than the field takes; empty is allowed.
std::u16string ParseFieldText(const QString& option, const QString& value,
                              const engine::InputField& field) {
    const int longest = field.maxLength;
    if (field.digitsOnly && !AllDigits(value))
        ThrowUsageError(QStringLiteral("%1 takes digits only, not \"%2\"").arg(option, value));
    if (longest > 0 && value.size() > longest)
        ThrowUsageError(QStringLiteral("%1 takes at most %2 characters, not \"%3\"")
                            .arg(option)
                            .arg(longest)
                            .arg(value));
    // The telegram's fields are separated by spaces: a blank inside one would
    // send a field too many, and one at an end would be trimmed away unseen.
    if (std::any_of(value.begin(), value.end(), [](QChar c) { return c.unicode() <= 0x20; }))
        ThrowUsageError(
            QStringLiteral("%1 takes no blanks or control characters (they separate the "
                           "telegram's fields), not \"%2\"")
                .arg(option, value));
    return ToU16(value);
}

// What a field takes and starts with, as the window's edit of it takes and starts.
QString FieldDescription(const char* what, const engine::InputField& field) {
    QString description = QString::fromUtf8(what);
    if (field.maxLength > 0)
        description +=
            QStringLiteral(", up to %1 %2")
                .arg(field.maxLength)
                .arg(field.digitsOnly ? QStringLiteral("digits") : QStringLiteral("characters"));
    else if (field.digitsOnly)
        description += QStringLiteral(", digits only");
    const QString defaultText = QString::fromUtf8(field.defaultText);
    return description + (defaultText.isEmpty() ? QStringLiteral(" (empty by default)")
                                                : QStringLiteral(" (default %1)").arg(defaultText));
}

// The synopsis's "hex|le|be", from the check forms' table.
const char* CheckForms() {
    static const std::string names = compose::CheckFormNames("|", "|");
    return names.c_str();
}

void ThrowUsageError(const QString& message) {
    throw UsageError(message.toStdString());
}

std::string UnescapeBytes(const QString& text) {
    try {
        return compose::UnescapeBytes(ToU16(text));
    } catch (const compose::EscapeError& error) {
        if (error.WhatKind() == compose::EscapeError::Kind::ShortHex)
            ThrowUsageError(
                QStringLiteral("--bytes: \\x needs two hex digits, in \"%1\"").arg(text));
        // The lone backslash at the end is named as itself: "\".
        ThrowUsageError(QStringLiteral("--bytes: \"%1\" is not an escape (\\xHH \\r \\n \\t "
                                       "\\0 \\\\), in \"%2\"")
                            .arg(ToQ(error.Escape()), text));
    }
}

}  // namespace cli
