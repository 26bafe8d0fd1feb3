// The command line's help: each command's synopsis and options, from the tables.
#include <algorithm>
#include <cstring>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Options.h"

namespace cli {

namespace {

// Puts together the general help and the help for one command as a single string, drawing names,
// groupings and descriptions from CommandTable and OptionTable. Both HelpText overloads use the
// same two stages: AppendSynopsis wraps the words that SynopsisWords yields, and AppendOptions
// lists the options whose mask fits. An option shared by the network commands is left out of their
// synopses by OnEveryCommand and named once by EveryCommandTakes, which asks the same function, so
// the two agree. Rows refer to options by long name, and a name LongOption does not find is
// skipped without a message.
constexpr qsizetype kHelpWidth = 80;

// Words after the start of a line, wrapped at 80 columns; the lines after the
// first start at the indent.
void AppendWrapped(QString& help, QString line, const QStringList& words, qsizetype indent) {
    // The first word on a line goes in without a width check, so a word too long for any line
    // still gets placed, on a line of its own, instead of leaving an empty line before it.
    bool lineHasWord = false;
    for (const QString& word : words) {
        // The 1 is the blank before the word: after 74 characters a word of 5 still fits (74 + 1 +
        // 5 = 80), one of 6 starts the next line. A word may hold blanks itself, such as "[--wait
        // MS [--expect REGEX]]", and is never split.
        if (lineHasWord && line.size() + 1 + word.size() > kHelpWidth) {
            help += line + QLatin1Char('\n');
            line = QString(indent, QLatin1Char(' '));
            lineHasWord = false;
        }
        if (lineHasWord) line += QLatin1Char(' ');
        line += word;
        lineHasWord = true;
    }
    // The last line goes out even when there were no words, so a term without a description still
    // ends in a line break.
    help += line + QLatin1Char('\n');
}

// One entry of --help's lists: the term, then its description from the column
// (after two blanks where the term reaches past it).
void AppendHelpEntry(QString& help, const QString& term, const QString& description,
                     qsizetype descriptionColumn = 20) {
    QString line = QStringLiteral("  ") + term;
    // The term's line already counts its two leading blanks. With the column at 20, a line of 13
    // gets 7 blanks; one of 24 gets the minimum of 2, and only its continuation lines start at
    // column 20.
    line += QString(std::max<qsizetype>(2, descriptionColumn - line.size()), QLatin1Char(' '));
    AppendWrapped(help, line, description.split(QLatin1Char(' '), Qt::SkipEmptyParts),
                  descriptionColumn);
}

// The name is compared with its dashes, as in "--wait". An unknown name gives nullptr, which Takes
// accepts.
const Option* LongOption(const char* name) {
    for (const Option& option : OptionTable())
        if (std::strcmp(option.name, name) == 0) return &option;
    return nullptr;
}

// False for a null option, so a result of LongOption can be passed in untested.
bool Takes(const CommandEntry& entry, const Option* option) {
    return option && (option->commands & BitOf(entry.kind));
}

// An option as the synopsis names it, such as "-p|--port N" or "--check none|crc16|sum8".
QString SynopsisForm(const Option& option) {
    QString form = QString::fromUtf8(option.name);
    if (option.shortName) form = QString::fromUtf8(option.shortName) + QLatin1Char('|') + form;
    // synopsisValue, where set, replaces valueName in the synopsis only; the option list in
    // AppendOptions shows valueName. An option with neither is shown as a bare flag.
    if (const char* value = option.synopsisValue ? option.synopsisValue : option.valueName)
        form += QLatin1Char(' ') + QString::fromUtf8(value);
    return form;
}

// True where the row names the option itself, as required, as a synopsis item or inside one.
// SynopsisWords uses this to keep an option from being shown twice.
bool PlacedBy(const CommandEntry& entry, const Option& option) {
    const auto named = [&](const char* name) {
        // An item's inner name may be nullptr, which strcmp must not get.
        return name && std::strcmp(name, option.name) == 0;
    };
    return std::any_of(entry.required.begin(), entry.required.end(), named) ||
           std::any_of(entry.synopsis.begin(), entry.synopsis.end(), [&](const SynopsisItem& item) {
               return named(item.option) || named(item.inner);
           });
}

// Every command takes it and no command's synopsis places it: --help names it once for all.
bool OnEveryCommand(const Option& option) {
    return std::all_of(
        CommandTable().begin(), CommandTable().end(), [&](const CommandEntry& entry) {
            // Offline commands are passed over, or check-find, which does without the network
            // options, would empty the shared list. One network command that does not take the
            // option, or gives it a place, is enough for false: --port fails because listen's row
            // places it.
            return entry.offline || (Takes(entry, &option) && !PlacedBy(entry, option));
        });
}

}  // namespace

// What a command without its target says it needs, such as "--to HOST or --broadcast".
QString RequiredText(const CommandEntry& entry) {
    // A row that requires nothing, such as listen's, gives an empty string.
    QStringList forms;
    for (const char* name : entry.required)
        if (const Option* option = LongOption(name)) forms << SynopsisForm(*option);
    return forms.join(QStringLiteral(" or "));
}

// What a command requires, its options as its row orders them, any other it
// takes, and its TEXT.
QStringList SynopsisWords(const CommandEntry& entry) {
    // Each list element is one unit for AppendWrapped, so a bracketed group stays together on a
    // line.
    QStringList words;
    QStringList required;
    for (const char* name : entry.required)
        if (const Option* option = LongOption(name); Takes(entry, option))
            required << SynopsisForm(*option);
    // A single required option stands bare, as "--to HOST" for send-tcp; alternatives share
    // parentheses, as "(--to HOST | --broadcast)" for send-udp.
    if (required.size() == 1) words << required.front();
    if (required.size() > 1)
        words << QLatin1Char('(') + required.join(QStringLiteral(" | ")) + QLatin1Char(')');
    const auto optional = [](const Option& option, const QString& inside) {
        return QLatin1Char('[') + SynopsisForm(option) + inside + QLatin1Char(']') +
               (option.repeatable ? QStringLiteral("...") : QString());
    };
    for (const SynopsisItem& item : entry.synopsis) {
        const Option* option = LongOption(item.option);
        // The inner option is shown nested only if the command takes it too; otherwise the outer
        // one stands without it.
        const Option* inner = item.inner ? LongOption(item.inner) : nullptr;
        const bool takesInner = Takes(entry, inner);
        if (!Takes(entry, option)) {
            // What goes inside an option the command does not take stands alone.
            if (takesInner) words << optional(*inner, QString());
            continue;
        }
        words << optional(*option,
                          takesInner ? QLatin1Char(' ') + optional(*inner, QString()) : QString());
    }
    // Options the row does not place follow here, so one newly added to the option table shows up
    // without a change to the rows. A network command leaves out the shared ones, which the
    // general help names once; an offline command has to list whatever it takes, as that sentence
    // is not about it.
    for (const Option& option : OptionTable())
        if (Takes(entry, &option) && !PlacedBy(entry, option) &&
            (entry.offline || !OnEveryCommand(option)))
            words << optional(option, QString());
    // operand counts only together with takesText: run shows FILE, while check-find, with
    // takesText false, gets just FRAME... below.
    if (entry.takesText)
        words << (entry.operand ? QString::fromUtf8(entry.operand) : QStringLiteral("TEXT"));
    if (entry.takesFrames) words << QStringLiteral("FRAME...");
    return words;
}

namespace {

// Room for the longest command name, so that every synopsis starts in one column.
qsizetype CommandNameWidth() {
    qsizetype width = 0;
    for (const CommandEntry& entry : CommandTable())
        width = std::max<qsizetype>(width, qsizetype(std::strlen(entry.name)));
    return width;
}

// A command's synopsis lines, its name as wide as nameWidth, wrapped under its first option.
void AppendSynopsis(QString& help, const CommandEntry& entry, qsizetype nameWidth) {
    // The line's own length is the indent for continuation lines. The program's name with its
    // blanks takes 20 columns; with names padded to 10, the length of "check-find", and one more
    // blank, the options start after 31. A width of 0 pads nothing and does not cut the name.
    const QString line = QStringLiteral("  Kalvorant-nettest ") +
                         QString::fromUtf8(entry.name).leftJustified(nameWidth) + QLatin1Char(' ');
    AppendWrapped(help, line, SynopsisWords(entry), line.size());
}

// A time's value words, which also take a unit.
bool TakesTime(const Option& option) {
    return option.valueName &&
           (std::strcmp(option.valueName, "MS") == 0 || std::strcmp(option.valueName, "S") == 0);
}

// The options the commands in the mask take, in the table's order; TEXT where asked.
void AppendOptions(QString& help, unsigned commands, bool withText, bool withFrames) {
    help += QStringLiteral("Options:\n");
    // Set only by options that are really listed, so the note on units appears just where a time
    // option does.
    bool anyTime = false;
    for (const Option& option : OptionTable()) {
        // One common bit is enough, so a mask of several commands lists the options of them all,
        // each once.
        if (!(option.commands & commands)) continue;
        anyTime = anyTime || TakesTime(option);
        QString term = QString::fromUtf8(option.name);
        if (option.shortName)
            term = QString::fromUtf8(option.shortName) + QStringLiteral(", ") + term;
        if (option.TakesValue()) term += QLatin1Char(' ') + QString::fromUtf8(option.valueName);
        AppendHelpEntry(help, term, option.description);
    }
    if (withText)
        AppendHelpEntry(
            help, QStringLiteral("TEXT"),
            QStringLiteral("the text to send; \"-\" reads it from standard input (without its "
                           "final line break); a text that starts with \"-\" goes after \"--\""));
    if (anyTime)
        help +=
            QStringLiteral("\nA time (MS, S) may also carry its unit: 250ms, 1.5s, 2min or 1h.\n");
    if (withFrames)
        AppendHelpEntry(help, QStringLiteral("FRAME"),
                        QStringLiteral("check-find: a message as a device sent it, ending with "
                                       "its check value (with --bytes, escapes as for TEXT)"));
}

// "--format text|json, --hex and -q|--quiet"
QString EveryCommandTakes() {
    QStringList forms;
    for (const Option& option : OptionTable())
        if (OnEveryCommand(option)) forms << SynopsisForm(option);
    QString text = forms.join(QStringLiteral(", "));
    // Turns the last separator into " and ": three forms read "A, B and C". With fewer than two
    // there is no separator to find, and lastIndexOf would give -1.
    if (forms.size() > 1) {
        const qsizetype lastComma = text.lastIndexOf(QStringLiteral(", "));
        text.replace(lastComma, 2, QStringLiteral(" and "));
    }
    return text;
}

}  // namespace

// Long names with their dashes, in the option table's order.
QStringList OptionNames() {
    QStringList names;
    for (const Option& option : OptionTable()) names << QString::fromUtf8(option.name);
    return names;
}

// The same list, narrowed to the options whose mask has this command's bit.
QStringList OptionNames(Command::Kind kind) {
    QStringList names;
    for (const Option& option : OptionTable())
        if (option.commands & CommandBitOf(kind)) names << QString::fromUtf8(option.name);
    return names;
}

QString HelpText() {
    QString help = QStringLiteral(
        "Usage:\n"
        "  Kalvorant-nettest [--log-file PATH]      open the window\n");
    for (const CommandEntry& entry : CommandTable())
        AppendSynopsis(help, entry, CommandNameWidth());
    // arg applies to this piece alone, so the %1 is filled in before the piece joins the help; the
    // text already gathered is not searched for place markers.
    help += QStringLiteral(
                "  Kalvorant-nettest -h|--help | -V|--version\n"
                "Every command also takes %1.\n")
                .arg(EveryCommandTakes());
    help += QStringLiteral(
        "\n"
        "Tests UDP and TCP/IP links. Every log line goes to standard output, exactly as\n"
        "the window logs it (on a terminal, control characters received are shown\n"
        "escaped, such as \\x1b).\n"
        "\n"
        "Commands:\n");
    // Two blanks of indent, the longest name and a gap of three: 2 + 10 + 3 = 15 with "check-find"
    // as the longest.
    const qsizetype summaryColumn = 2 + CommandNameWidth() + 3;
    for (const CommandEntry& entry : CommandTable())
        AppendHelpEntry(help, QString::fromUtf8(entry.name), QString::fromUtf8(entry.summary),
                        summaryColumn);
    help += QLatin1Char('\n');
    AppendOptions(help, kEveryCommand | kCheckFind, true, true);
    help += QStringLiteral(
        "\n"
        "Exit status:\n"
        "  0  success (run: every step passed)\n"
        "  1  a send failed (refused, unreachable, port unreachable, host not found,\n"
        "     time limit, any socket error)\n"
        "  2  usage error (run: a sequence file that cannot be run)\n"
        "  3  a wait ended without what it waited for (fewer answers than sends with\n"
        "     --wait, no match for --expect, closed by the peer before an answer, fewer\n"
        "     messages than --count; connect: closed by the peer before standard\n"
        "     input ended, no answer matched --expect; an answer with a wrong check\n"
        "     value does not count; check-find: no algorithm fits; run: a step failed)\n"
        "  4  listen (or --wait) could not bind its port (in use, or below 1024 without\n"
        "     privileges; --local-port 0 lets a send choose a free one)\n"
        "  5  standard output or the log file cannot be written\n"
        "  Stopped by SIGINT, SIGTERM or SIGHUP, the program ends by that signal;\n"
        "  when standard output's reader goes away (| head -1), by SIGPIPE, as cat.\n");
    return help;
}

QString HelpText(Command::Kind kind) {
    const CommandEntry* entry = FindCommand(kind);
    if (!entry) return HelpText();
    QString help = QStringLiteral("Usage:\n");
    AppendSynopsis(help, *entry, 0);
    QString summary = QString::fromUtf8(entry->summary) + QLatin1Char('.');
    // The full stop added above means there is a first character even if the summary is empty.
    summary[0] = summary[0].toUpper();
    help += QLatin1Char('\n');
    AppendWrapped(help, QString(), summary.split(QLatin1Char(' ')), 0);
    help += QLatin1Char('\n');
    // TEXT is explained only where the synopsis says TEXT: run takes its operand as FILE, so the
    // entry is left out.
    AppendOptions(help, BitOf(kind), entry->takesText && !entry->operand, entry->takesFrames);
    help += QStringLiteral(
        "\n"
        "Every command and the exit status: Kalvorant-nettest --help\n");
    return help;
}

}  // namespace cli
