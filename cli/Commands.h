#pragma once

// The command line's subcommands, one row each: the parser looks names up here
// and the dispatch runs the row's function.

#include <vector>

#include "cli/Arguments.h"

namespace cli {

class CommandRun;

struct CommandEntry {
    const char* name;  // as typed, such as "send-udp"
    Command::Kind kind;
    bool takesText;  // a TEXT after the options
    int (CommandRun::*run)();
};

// In the order --help lists them.
const std::vector<CommandEntry>& CommandTable();

// nullptr for a name or kind that is no subcommand (such as Help).
const CommandEntry* FindCommand(const QString& name);
const CommandEntry* FindCommand(Command::Kind kind);

}  // namespace cli
