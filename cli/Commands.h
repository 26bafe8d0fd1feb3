#pragma once

// The command line's subcommands, one row each: the parser looks names up here,
// the dispatch runs the row's function and --help lists and outlines each from it.

#include <vector>

#include "cli/Arguments.h"

namespace cli {

class CommandRun;

// One place in a command's synopsis: an option, and one that only goes with it
// (shown inside its brackets, such as "[--wait MS [--expect REGEX]]").
struct SynopsisItem {
    const char* option;           // such as "--wait"
    const char* inner = nullptr;  // such as "--expect"; nullptr: none
};

struct CommandEntry {
    const char* name;  // as typed, such as "send-udp"
    Command::Kind kind;
    const char* summary;  // --help's line in its list of commands
    // The options of which one must be given, such as --to and --broadcast;
    // the synopsis shows them first, without brackets.
    std::vector<const char*> required;
    bool takesText;  // a TEXT after the options
    int (CommandRun::*run)();
    // The order and grouping of the synopsis. The options every command takes
    // are named once for all; any other the command takes follows in the
    // option table's order.
    std::vector<SynopsisItem> synopsis;
    // FRAME... after the options, instead of a TEXT.
    bool takesFrames = false;
    // Works on its arguments alone, off the network: the options every
    // network command takes are not its, and --help says so.
    bool offline = false;
    // The word for what the command takes instead of a TEXT, such as "FILE";
    // nullptr: TEXT, where it takes one.
    const char* operand = nullptr;
};

// In the order --help lists them.
const std::vector<CommandEntry>& CommandTable();

// nullptr for a name or kind that is no subcommand (such as Help).
const CommandEntry* FindCommand(const QString& name);
const CommandEntry* FindCommand(Command::Kind kind);

}  // namespace cli
