#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Arguments.h"
#include "engine/Fields.h"
#include "tests/cli/Child.h"
#include "tests/cli/OptionNames.h"

// The parser's table of options against what a user reads: --help as the
// program prints it and the manual page as written. An option added to the
// parser but not to the manual, or left in the manual after it went, fails here.

namespace cli_test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ManPageSource() {
    std::ifstream in(KALVORANT_MANPAGE_SOURCE);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Long options named in a line of roff, where a hyphen is written "\-".
Names OptionsInRoff(const std::string& line) {
    static const std::regex option(R"(\\-\\-[a-z0-9]+(\\-[a-z0-9]+)*)");
    Names names;
    for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
        std::string name = it->str();
        std::erase(name, '\\');
        names.insert(name);
    }
    return names;
}

struct CommandCase {
    cli::Command::Kind kind;
    const char* name;
};

// clang-format off
constexpr CommandCase kCommands[] = {
    {cli::Command::Kind::Listen, "listen"},
    {cli::Command::Kind::SendUdp, "send-udp"},
    {cli::Command::Kind::SendTcp, "send-tcp"},
    {cli::Command::Kind::Telegram, "telegram"},
    {cli::Command::Kind::Connect, "connect"},
    {cli::Command::Kind::Run, "run"},
};
// clang-format on

class CliOptionsDocumented : public ::testing::Test {
  protected:
    void SetUp() override {
        manPage_ = Lines(ManPageSource());
        ASSERT_FALSE(manPage_.empty()) << "cannot read " << KALVORANT_MANPAGE_SOURCE;
        const Result help = RunProgram({"--help"});
        ASSERT_EQ(help.status, 0) << help.err;
        help_ = Lines(help.out);
    }

    // The lines of a manual section, without its .SH line.
    std::vector<std::string> ManSection(const std::string& title) const {
        std::vector<std::string> section;
        bool inside = false;
        for (const std::string& line : manPage_) {
            if (line.starts_with(".SH ")) {
                inside = line == ".SH " + title;
            } else if (inside) {
                section.push_back(line);
            }
        }
        return section;
    }

    // The lines of --help under a heading such as "Options:", up to the blank line.
    std::vector<std::string> HelpSection(const std::string& heading) const {
        std::vector<std::string> section;
        bool inside = false;
        for (const std::string& line : help_) {
            if (line == heading) {
                inside = true;
            } else if (inside) {
                if (line.empty()) break;
                section.push_back(line);
            }
        }
        return section;
    }

    std::vector<std::string> manPage_;
    std::vector<std::string> help_;
};

// Every option has a paragraph under OPTIONS, and every option a paragraph
// there is about is one the parser knows (or --help and --version).
TEST_F(CliOptionsDocumented, ManPageOptionsSectionMatchesTable) {
    Names documented;
    const std::vector<std::string> options = ManSection("OPTIONS");
    for (std::size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == ".TP") documented.merge(OptionsInRoff(options[i + 1]));

    Names expected = ToNames(cli::OptionNames());
    expected.insert({"--help", "--version"});
    EXPECT_EQ(documented, expected);
}

// "send-udp" -> "SendUdp": a row name gtest accepts.
std::string CamelCase(std::string_view words) {
    std::string name;
    bool upper = true;
    for (const char c : words) {
        if (c == '-') {
            upper = true;
        } else {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
    }
    return name;
}

std::string CommandRowName(const ::testing::TestParamInfo<CommandCase>& info) {
    return CamelCase(info.param.name);
}

class CliCommandDocumented : public CliOptionsDocumented,
                             public ::testing::WithParamInterface<CommandCase> {};

// Each command's SYNOPSIS lists exactly the options the parser lets it take.
TEST_P(CliCommandDocumented, ManPageSynopsisListsWhatTheCommandTakes) {
    std::map<std::string, Names> synopsis;  // command -> options in its block
    std::string command;
    bool blockStart = false;
    for (const std::string& line : ManSection("SYNOPSIS")) {
        if (line.starts_with(".SY")) {
            blockStart = true;
            command.clear();
            continue;
        }
        if (blockStart && line.starts_with(".B ")) {
            command = line.substr(3);
            std::erase(command, '\\');
            synopsis[command];
        } else if (!command.empty()) {
            synopsis[command].merge(OptionsInRoff(line));
        }
        blockStart = false;
    }

    const CommandCase& commandCase = GetParam();
    ASSERT_TRUE(synopsis.contains(commandCase.name));
    EXPECT_EQ(synopsis[commandCase.name], ToNames(cli::OptionNames(commandCase.kind)));
}

// --help has an entry for every option, none for an option that is gone, and
// its entries fit a terminal of 80 columns.
TEST_F(CliOptionsDocumented, HelpListsEveryOption) {
    Names listed;
    for (const std::string& line : HelpSection("Options:")) {
        EXPECT_LE(line.size(), 80u) << line;
        // "  --name VALUE", or "  -x, --name VALUE" with a short name.
        std::smatch m;
        static const std::regex entry(R"(^  (?:-[a-zA-Z], )?(--[a-z0-9-]+))");
        if (std::regex_search(line, m, entry)) listed.insert(m[1].str());
    }
    EXPECT_EQ(listed, ToNames(cli::OptionNames()));
}

// The command's usage lines, with what every command takes, name exactly the
// options the parser lets it take.
TEST_P(CliCommandDocumented, HelpUsageListsWhatTheCommandTakes) {
    std::map<std::string, Names> usage;
    Names everyCommand;
    std::string command;
    const std::string program = "  Kalvorant-nettest ";
    for (const std::string& line : help_) {
        if (line.starts_with(program)) {
            std::istringstream words(line.substr(program.size()));
            words >> command;
            if (command.starts_with("-") || command.starts_with("[")) command.clear();
        } else if (line.starts_with("Every command also takes")) {
            everyCommand = OptionsInText(line);
            command.clear();
        } else if (!line.starts_with("  ")) {
            command.clear();
            continue;
        }
        if (!command.empty()) usage[command].merge(OptionsInText(line));
    }
    ASSERT_FALSE(everyCommand.empty());

    const CommandCase& commandCase = GetParam();
    ASSERT_TRUE(usage.contains(commandCase.name));
    Names named = usage[commandCase.name];
    named.insert(everyCommand.begin(), everyCommand.end());
    EXPECT_EQ(named, ToNames(cli::OptionNames(commandCase.kind)));
}

INSTANTIATE_TEST_SUITE_P(Commands, CliCommandDocumented, ::testing::ValuesIn(kCommands),
                         CommandRowName);

// A user's document with options in it: the README names every option of the
// table; both name no option the parser does not know.
struct DocumentCase {
    const char* name;
    const char* path;
    bool namesEveryOption;
};

constexpr DocumentCase kDocuments[] = {
    {"Readme", KALVORANT_README, true},
    {"Usage", KALVORANT_USAGE, false},
};

class UserDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(UserDocument, NamesOnlyKnownOptions) {
    std::ifstream in(GetParam().path);
    std::ostringstream text;
    text << in.rdbuf();
    const Names named = OptionsInText(text.str());
    ASSERT_FALSE(named.empty()) << "cannot read " << GetParam().path;
    if (GetParam().namesEveryOption) {
        for (const std::string& option : ToNames(cli::OptionNames()))
            EXPECT_TRUE(named.contains(option)) << option;
    }
    Names known = ToNames(cli::OptionNames());
    known.insert({"--help", "--version"});
    for (const std::string& option : named) EXPECT_TRUE(known.contains(option)) << option;
}

INSTANTIATE_TEST_SUITE_P(Documents, UserDocument, ::testing::ValuesIn(kDocuments),
                         [](const auto& info) { return std::string(info.param.name); });

// The window's fields and the options start from the same defaults and take the
// same lengths; both texts a user reads say so.
struct FieldCase {
    const char* option;
    engine::InputField field;
    bool lengthStated;  // the port states its range instead
};

constexpr FieldCase kFields[] = {
    {"--port", engine::fields::kPort, false},
    {"--works", engine::fields::kWorksNumber, true},
    {"--order", engine::fields::kOrderNumber, true},
    {"--position", engine::fields::kPosition, true},
    {"--quantity", engine::fields::kQuantity, true},
    {"--operator", engine::fields::kOperatorNumber, true},
};

std::string Collapsed(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) joined += line + ' ';
    return std::regex_replace(joined, std::regex(" +"), " ");
}

class FieldDocumented : public CliOptionsDocumented,
                        public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldDocumented, DefaultAndLengthAsInTheWindow) {
    const std::vector<std::string> manOptions = ManSection("OPTIONS");
    const std::vector<std::string> helpOptions = HelpSection("Options:");
    const FieldCase& field = GetParam();
    // The option's manual paragraph: from its .TP tag to the next .TP.
    std::vector<std::string> manParagraph;
    for (std::size_t i = 0; i + 1 < manOptions.size(); ++i) {
        if (manOptions[i] != ".TP" || !OptionsInRoff(manOptions[i + 1]).contains(field.option))
            continue;
        for (std::size_t j = i + 1; j < manOptions.size() && manOptions[j] != ".TP"; ++j)
            manParagraph.push_back(manOptions[j]);
    }
    // The option's --help entry: its line and the indented lines after it.
    std::vector<std::string> helpEntry;
    bool inEntry = false;
    for (const std::string& line : helpOptions) {
        if (!line.starts_with("    "))
            inEntry = line.starts_with("  " + std::string(field.option) + " ") ||
                      line.find(", " + std::string(field.option) + " ") == 4;
        if (inEntry) helpEntry.push_back(line);
    }
    ASSERT_FALSE(manParagraph.empty());
    ASSERT_FALSE(helpEntry.empty());

    const std::string defaultText = std::string("default ") + field.field.defaultText;
    const std::string length = "up to " + std::to_string(field.field.maxLength) + " ";
    for (const std::string& text : {Collapsed(manParagraph), Collapsed(helpEntry)}) {
        EXPECT_NE(text.find(defaultText), std::string::npos) << text;
        if (field.lengthStated) {
            EXPECT_NE(text.find(length), std::string::npos) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldDocumented, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return CamelCase(info.param.option); });

}  // namespace
}  // namespace cli_test
