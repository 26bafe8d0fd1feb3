// The table of the command line's subcommands: their names and what runs each.
#include "cli/Commands.h"

#include "cli/CommandRun.h"

namespace cli {

const std::vector<CommandEntry>& CommandTable() {
    static const std::vector<CommandEntry> commands = {
        {"listen", Command::Kind::Listen, false, &CommandRun::Listen},
        {"send-udp", Command::Kind::SendUdp, true, &CommandRun::Send},
        {"send-tcp", Command::Kind::SendTcp, true, &CommandRun::Send},
        {"telegram", Command::Kind::Telegram, false, &CommandRun::Send},
        // Without a TEXT: the lines come from standard input.
        {"connect", Command::Kind::Connect, false, &CommandRun::Connect},
    };
    return commands;
}

const CommandEntry* FindCommand(const QString& name) {
    for (const CommandEntry& entry : CommandTable())
        if (name == QLatin1String(entry.name)) return &entry;
    return nullptr;
}

const CommandEntry* FindCommand(Command::Kind kind) {
    for (const CommandEntry& entry : CommandTable())
        if (entry.kind == kind) return &entry;
    return nullptr;
}

}  // namespace cli
