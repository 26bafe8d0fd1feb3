// The table of the command line's subcommands: names, help texts, synopses and what runs each.
#include "cli/Commands.h"

#include "cli/CommandRun.h"

namespace cli {

// Builds the rows once, on the first call, and hands out a reference to that one constant vector;
// both FindCommand overloads scan it from the front and return a pointer into it. Since the vector
// is static and does not change once built, such a pointer stays good until static objects are
// destroyed at exit, and the caller does not own it. A new subcommand needs a row of its own here,
// with a Kind that no other row uses, since the lookup by kind stops at the first match.
const std::vector<CommandEntry>& CommandTable() {
    // Rows are filled by position, in the order of CommandEntry's members, and members left off
    // the end keep their defaults: takesFrames and offline false, operand nullptr. So check-find's
    // two closing trues are takesFrames and offline, and run has to spell out false twice to reach
    // operand, "FILE". A member put into the middle of the struct would shift the values in these
    // rows.
    static const std::vector<CommandEntry> commands = {
        {"listen",
         Command::Kind::Listen,
         "receive UDP datagrams and TCP lines on the port until Ctrl+C (SIGINT), SIGTERM, or "
         "what --count, --timeout or --expect asks for",
         {},
         false,
         &CommandRun::Listen,
         {{"--port"},
          {"--no-broadcast"},
          {"--log-file"},
          {"--line-end"},
          {"--count"},
          {"--timeout"},
          {"--expect"},
          {"--reply"},
          {"--rules"},
          {"--check"},
          {"--check-as"},
          {"--verify"},
          {"--reply-delay"},
          {"--reply-rate"},
          {"--join", "--interface"}}},
        {"send-udp",
         Command::Kind::SendUdp,
         "send TEXT as one UDP datagram",
         {"--to", "--broadcast"},
         true,
         &CommandRun::Send,
         {{"--port"},
          {"--check"},
          {"--check-as"},
          {"--verify"},
          {"--bytes"},
          {"--wait", "--expect"},
          {"--repeat", "--interval"},
          {"--local-port"},
          {"--interface"},
          {"--ttl"},
          {"--loop"}}},
        {"send-tcp",
         Command::Kind::SendTcp,
         "connect, send TEXT as one line, close (with --wait, read the answer lines first)",
         {"--to"},
         true,
         &CommandRun::Send,
         {{"--port"},
          {"--check"},
          {"--check-as"},
          {"--verify"},
          {"--bytes"},
          {"--eol"},
          {"--connect-timeout"},
          {"--wait", "--expect"},
          {"--repeat", "--interval"},
          {"--local-port"}}},
        {"telegram",
         Command::Kind::Telegram,
         "send a Dosamatrik order telegram by UDP",
         {"--to", "--broadcast"},
         false,
         &CommandRun::Send,
         {{"--port"},
          {"--check"},
          {"--check-as"},
          {"--verify"},
          {"--ready"},
          {"--works"},
          {"--order"},
          {"--position"},
          {"--quantity"},
          {"--operator"},
          {"--wait", "--expect"},
          {"--repeat", "--interval"},
          {"--local-port"},
          {"--interface"},
          {"--ttl"},
          {"--loop"}}},
        // Without a TEXT: the lines come from standard input.
        {"connect",
         Command::Kind::Connect,
         "connect by TCP, send each line of standard input and print every line the device "
         "answers, until input has ended and --wait has passed, or the device closes",
         {"--to"},
         false,
         &CommandRun::Connect,
         {{"--port"},
          {"--check"},
          {"--check-as"},
          {"--verify"},
          {"--bytes"},
          {"--eol"},
          {"--connect-timeout"},
          {"--wait"},
          {"--expect"},
          {"--local-port"}}},
        // The first question with an undocumented device: which check does it use?
        {"check-find",
         Command::Kind::CheckFind,
         "print every check algorithm and form that fits all FRAMEs (such as \"crc-16/modbus "
         "hex\"), one per line",
         {},
         false,
         &CommandRun::CheckFind,
         {{"--bytes"}},
         true,
         true},
        {"run",
         Command::Kind::Run,
         "run the sequence FILE: its steps send and wait for the answers they expect, each "
         "ends in PASS or FAIL, the run passes when every step did",
         {},
         true,
         &CommandRun::Run,
         {{"--junit"}, {"--log-file"}, {"--line-end"}, {"--connect-timeout"}},
         false,
         false,
         "FILE"},
    };
    return commands;
}

// The match is exact and case-sensitive: "send-udp" finds its row, "Send-UDP" or "send" gets
// nullptr, so test the result before using it.
const CommandEntry* FindCommand(const QString& name) {
    // The loop variable must stay a reference: its address is returned, and the address of a copy
    // would dangle.
    for (const CommandEntry& entry : CommandTable())
        if (name == QLatin1String(entry.name)) return &entry;
    return nullptr;
}

// HelpText(kind) relies on the nullptr from here to fall back to the general help for a kind
// without a row.
const CommandEntry* FindCommand(Command::Kind kind) {
    for (const CommandEntry& entry : CommandTable())
        if (entry.kind == kind) return &entry;
    return nullptr;
}

}  // namespace cli
