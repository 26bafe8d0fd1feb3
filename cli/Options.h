#pragma once

// The command line's options, one row each: the parser applies them and --help
// lists them from the same rows, so that neither can miss one.

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "cli/Arguments.h"

namespace cli {

// A subcommand's bit in an option's mask is its kind's.
constexpr unsigned BitOf(Command::Kind kind) {
    return 1u << static_cast<unsigned>(kind);
}

// Which subcommands take an option.
enum CommandBit : unsigned {
    kListen = BitOf(Command::Kind::Listen),
    kSendUdp = BitOf(Command::Kind::SendUdp),
    kSendTcp = BitOf(Command::Kind::SendTcp),
    kTelegram = BitOf(Command::Kind::Telegram),
    kConnect = BitOf(Command::Kind::Connect),
    kCheckFind = BitOf(Command::Kind::CheckFind),
    kRun = BitOf(Command::Kind::Run),
    kAnySend = kSendUdp | kSendTcp | kTelegram,
    kAnyCommand = kListen | kAnySend | kConnect,
    // With run too, which has no port or target of its own (its file names them).
    kEveryCommand = kAnyCommand | kRun,
};

// 0 for Help and Version, which are no subcommands and take no options.
unsigned CommandBitOf(Command::Kind kind);

struct Option {
    const char* name;       // as typed, such as "--port"
    unsigned commands;      // CommandBit of each subcommand that takes it
    const char* valueName;  // --help's word for the value, such as "N"; nullptr: takes none
    QString description;    // --help's text, with the default where there is one
    std::function<void(Command&, const QString& option, const QString& value)> apply;
    const char* shortName = nullptr;  // such as "-p"; nullptr: none
    // Instead of apply, for an option that takes two values (valueName names both).
    std::function<void(Command&, const QString& option, const QString& first,
                       const QString& second)>
        applyPair = nullptr;
    // The synopsis's word for the value where it lists the choices, such as
    // "none|crc16|sum8"; nullptr: valueName.
    const char* synopsisValue = nullptr;
    bool repeatable = false;  // each time adds to the others; the synopsis says "..."

    bool TakesValue() const { return valueName != nullptr; }
    bool TakesTwoValues() const { return applyPair != nullptr; }
};

// In the order --help lists them.
const std::vector<Option>& OptionTable();

// The rows of multicast (--join, --ttl, --loop), to go after --interface.
std::vector<Option> MulticastOptions();
// --interface's check of a name: no empty, over-long or path-like one.
QString ParseInterfaceName(const QString& option, const QString& value);

[[noreturn]] void ThrowUsageError(const QString& message);

// --bytes: TEXT's escapes (\xHH \r \n \t \0 \\) as the bytes they stand
// for, every other character as its UTF-8; throws UsageError for any other
// backslash.
std::string UnescapeBytes(const QString& text);

}  // namespace cli
