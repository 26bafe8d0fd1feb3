#pragma once

// Option names as the help, the README and the man page name them, as sets.

#include <QString>
#include <QStringList>

#include <regex>
#include <set>
#include <string>

namespace cli_test {

using Names = std::set<std::string>;

// Every "--option" the text names.
inline Names OptionsInText(const std::string& text) {
    static const std::regex option(R"(--[a-z0-9]+(-[a-z0-9]+)*)");
    Names names;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        names.insert(it->str());
    return names;
}

inline Names ToNames(const QStringList& list) {
    Names names;
    for (const QString& name : list) names.insert(name.toStdString());
    return names;
}

}  // namespace cli_test
