#pragma once

// How the options' values are read: numbers, times, check kinds and forms,
// telegram fields, each refused with a message that names the option.

#include <QString>

#include <cstdint>
#include <string>

#include "compose/CheckSuffix.h"
#include "compose/Numbers.h"
#include "engine/Fields.h"

namespace cli {

bool AllDigits(const QString& text);
// A decimal whole number in [low, high]; nothing else (no sign, blanks or hex).
std::uint64_t ParseWholeNumber(const QString& option, const QString& value, std::uint64_t low,
                               std::uint64_t high);
// A time option's value in milliseconds, in [low, high]: a bare number in the
// option's own unit (so that scripts keep working), or one with its unit.
std::uint64_t ParseTime(const QString& option, const QString& value, compose::TimeUnit bare,
                        std::uint64_t low, std::uint64_t high);
int ParseMs(const QString& option, const QString& value, int low, int high);
// "none, crc16 or sum8", from the table of check algorithms.
QString CheckNameList();
compose::CheckChoice ParseCheckChoice(const QString& option, const QString& value);
compose::CheckForm ParseCheckForm(const QString& value);
// --check's help: each algorithm with its digits, the default marked.
QString CheckDescription(compose::CheckChoice defaultChoice);
// The window's telegram fields: digits only where it takes digits only, and
// no longer than the field takes; empty is allowed.
std::u16string ParseFieldText(const QString& option, const QString& value,
                              const engine::InputField& field);
// What a field takes and starts with, as the window's edit of it takes and starts.
QString FieldDescription(const char* what, const engine::InputField& field);
// The synopsis's "hex|le|be", from the check forms' table.
const char* CheckForms();

}  // namespace cli
