// The table of subcommands against what it drives: the parser's names, the
// dispatch, the synopses and each command's own --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/CommandRun.h"
#include "cli/Commands.h"
#include "cli/Options.h"
#include "tests/cli/Child.h"
#include "tests/cli/OptionNames.h"

namespace cli_test {
namespace {

using cli::Command;
using cli::CommandEntry;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What a user types and what it must run.
struct NameCase {
    const char* name;
    Command::Kind kind;
    int (cli::CommandRun::*run)();
};

const NameCase kNames[] = {
    {"listen", Command::Kind::Listen, &cli::CommandRun::Listen},
    {"send-udp", Command::Kind::SendUdp, &cli::CommandRun::Send},
    {"send-tcp", Command::Kind::SendTcp, &cli::CommandRun::Send},
    {"telegram", Command::Kind::Telegram, &cli::CommandRun::Send},
    {"connect", Command::Kind::Connect, &cli::CommandRun::Connect},
    {"check-find", Command::Kind::CheckFind, &cli::CommandRun::CheckFind},
    {"run", Command::Kind::Run, &cli::CommandRun::Run},
};

std::string RowName(const char* name) {
    std::string row = name;
    std::replace(row.begin(), row.end(), '-', '_');
    return row;
}

class CommandNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(CommandNames, ParseToTheirKindAndRunItsFunction) {
    const NameCase& c = GetParam();
    // Help after the name needs nothing else on the line and names the command.
    const Command help = cli::ParseArguments({QString::fromUtf8(c.name), QStringLiteral("-h")});
    EXPECT_EQ(help.kind, Command::Kind::Help);
    ASSERT_TRUE(help.helpFor);
    EXPECT_EQ(*help.helpFor, c.kind);
    // A known command refuses an unknown option, not the command.
    try {
        cli::ParseArguments({QString::fromUtf8(c.name), QStringLiteral("--no-such")});
        ADD_FAILURE() << "parsed";
    } catch (const cli::UsageError& error) {
        EXPECT_STREQ(error.what(), "unknown option --no-such");
    }
    const CommandEntry* entry = cli::FindCommand(c.kind);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, c.name);
    EXPECT_TRUE(entry->run == c.run);
}

INSTANTIATE_TEST_SUITE_P(Cli, CommandNames, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return RowName(info.param.name);
                         });

// Each command has a bit of its own, and the table holds no command a user
// could type that the cases above do not pin.
TEST(CommandTable, OneRowAndOneBitPerCommand) {
    std::set<unsigned> bits;
    for (const CommandEntry& entry : cli::CommandTable()) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(std::any_of(std::begin(kNames), std::end(kNames), [&](const NameCase& c) {
            return entry.name == std::string(c.name);
        }));
        const unsigned bit = cli::CommandBitOf(entry.kind);
        EXPECT_NE(bit, 0u);
        EXPECT_EQ(bit & cli::kEveryCommand, entry.offline ? 0u : bit);
        EXPECT_TRUE(bits.insert(bit).second);
    }
    EXPECT_EQ(cli::CommandTable().size(), std::size(kNames));
    EXPECT_EQ(cli::CommandBitOf(Command::Kind::Help), 0u);
    EXPECT_EQ(cli::CommandBitOf(Command::Kind::Version), 0u);
}

class CommandRows : public ::testing::TestWithParam<CommandEntry> {};

// The row names only options there are and the command takes: a typo there
// would move an option to the end of the synopsis without a word.
TEST_P(CommandRows, SynopsisNamesOnlyOptionsTheCommandTakes) {
    const CommandEntry& entry = GetParam();
    const Names takes = ToNames(cli::OptionNames(entry.kind));
    std::vector<const char*> named = entry.required;
    for (const cli::SynopsisItem& item : entry.synopsis) {
        named.push_back(item.option);
        if (item.inner) named.push_back(item.inner);
    }
    Names once;
    for (const char* name : named) {
        EXPECT_TRUE(takes.contains(name)) << name;
        EXPECT_TRUE(once.insert(name).second) << name << " twice";
    }
}

// The synopsis, with what every command takes, names exactly the options the
// parser lets the command take, and ends with TEXT (or its own word, such as
// FILE) where it takes one.
TEST_P(CommandRows, SynopsisAgreesWithTheOptionBits) {
    const CommandEntry& entry = GetParam();
    static const std::string whole = cli::HelpText().toStdString();
    const std::string everyCommand = "Every command also takes ";
    const std::size_t every = whole.find(everyCommand);
    ASSERT_NE(every, std::string::npos);
    // What every command takes is no offline command's.
    Names named = entry.offline
                      ? Names{}
                      : OptionsInText(whole.substr(every, whole.find('\n', every) - every));

    const QStringList words = cli::SynopsisWords(entry);
    named.merge(OptionsInText(words.join(QLatin1Char(' ')).toStdString()));
    EXPECT_EQ(named, ToNames(cli::OptionNames(entry.kind)));
    const QString operand =
        entry.operand ? QString::fromUtf8(entry.operand) : QStringLiteral("TEXT");
    EXPECT_EQ(words.contains(operand), entry.takesText);
    if (entry.takesText) {
        EXPECT_EQ(words.back(), operand);
    }
}

// COMMAND --help: exit 0, its synopsis, and under Options: exactly what it takes.
TEST_P(CommandRows, OwnHelpShowsItsOptionsOnly) {
    const CommandEntry& entry = GetParam();
    const Result result = RunProgram({entry.name, "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, cli::HelpText(entry.kind).toStdString());
    EXPECT_NE(result.out.find("\n  Kalvorant-nettest " + std::string(entry.name) + " "),
              std::string::npos)
        << result.out;

    Names listed;
    bool inOptions = false;
    bool listsText = false;
    for (const std::string& line : Lines(result.out)) {
        EXPECT_LE(line.size(), 80u) << line;
        if (line == "Options:") {
            inOptions = true;
        } else if (inOptions && line.empty()) {
            inOptions = false;
        } else if (inOptions) {
            static const std::regex term(R"(^  (?:-[a-zA-Z], )?(--[a-z0-9-]+))");
            if (std::smatch m; std::regex_search(line, m, term)) listed.insert(m[1].str());
            listsText = listsText || line.starts_with("  TEXT ");
        }
    }
    EXPECT_EQ(listed, ToNames(cli::OptionNames(entry.kind)));
    EXPECT_EQ(listsText, entry.takesText && !entry.operand);
    // Nothing of the other commands: not their synopses, not their list.
    for (const CommandEntry& other : cli::CommandTable()) {
        if (other.kind == entry.kind) continue;
        EXPECT_EQ(result.out.find("Kalvorant-nettest " + std::string(other.name)),
                  std::string::npos)
            << other.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, CommandRows, ::testing::ValuesIn(cli::CommandTable()),
                         [](const ::testing::TestParamInfo<CommandEntry>& info) {
                             return RowName(info.param.name);
                         });

// How a row's synopsis comes out of its items and the option bits, for rows
// the table does not have.
struct LayoutCase {
    const char* name;
    CommandEntry entry;
    const char* synopsis;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class SynopsisLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SynopsisLayout, FollowsTheRowThenTheTable) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(cli::SynopsisWords(c.entry).join(QLatin1Char(' ')).toStdString(), c.synopsis);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SynopsisLayout,
    ::testing::Values(
        // Without items, the options follow the table's order; those every
        // command takes are said once, elsewhere.
        LayoutCase{"NoItems",
                   {"probe", Command::Kind::SendTcp, "", {"--to"}, true, nullptr, {}},
                   "--to HOST [-p|--port N] [--line-end lf|cr|any] [--expect REGEX] [--check KIND] "
                   "[--check-as hex|le|be] [--verify KIND] [--wait MS] [--bytes] [--eol "
                   "crlf|lf|cr|none] [--connect-timeout MS] "
                   "[--repeat N] [--interval MS] [--local-port N] TEXT"},
        // An option the command does not take is left out, also as a requirement.
        LayoutCase{
            "NotTakenLeftOut",
            {"probe",
             Command::Kind::Connect,
             "",
             {"--to", "--broadcast"},
             false,
             nullptr,
             {{"--broadcast"}, {"--local-port"}, {"--port"}}},
            "--to HOST [--local-port N] [-p|--port N] [--line-end lf|cr|any] [--expect REGEX] "
            "[--check KIND] [--check-as hex|le|be] [--verify KIND] [--wait MS] [--bytes] [--eol "
            "crlf|lf|cr|none] "
            "[--connect-timeout MS]"},
        // The inner option of one the command does not take still shows, alone.
        LayoutCase{"InnerOfOneNotTaken",
                   {"probe",
                    Command::Kind::Listen,
                    "",
                    {},
                    false,
                    nullptr,
                    {{"--wait", "--expect"},
                     {"--reply"},
                     {"--port"},
                     {"--no-broadcast"},
                     {"--log-file"},
                     {"--line-end"},
                     {"--count"},
                     {"--timeout"},
                     {"--rules"},
                     {"--check"},
                     {"--reply-delay"},
                     {"--reply-rate"}}},
                   "[--expect REGEX] [--reply REGEX TEXT]... [-p|--port N] [--no-broadcast] "
                   "[--log-file PATH] [--line-end lf|cr|any] [--count N] [--timeout S] "
                   "[--rules FILE] [--check KIND] [--reply-delay MS] "
                   "[--reply-rate N] [--reply-max-size BYTES] [--reply-budget N] "
                   "[--reply-budget-bytes BYTES] [--check-as hex|le|be] [--verify KIND] "
                   "[--interface NAME] [--join GROUP]..."},
        LayoutCase{"TwoRequiredAreAlternatives",
                   {"probe",
                    Command::Kind::Telegram,
                    "",
                    {"--to", "--broadcast"},
                    false,
                    nullptr,
                    {{"--repeat", "--interval"}, {"--wait", "--expect"}}},
                   "(--to HOST | --broadcast) [--repeat N [--interval MS]] "
                   "[--wait MS [--expect REGEX]] [-p|--port N] [--check KIND] [--check-as "
                   "hex|le|be] [--verify KIND] "
                   "[--ready] [--works N] [--order N] [--position N] [--quantity N] "
                   "[--operator N] [--local-port N] [--interface NAME] [--ttl N] [--loop]"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli_test
