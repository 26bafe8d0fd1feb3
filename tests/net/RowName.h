// A table row's readable name made into a test name: "a late answer, no match" ->
// "ALateAnswerNoMatch".
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace probe {

// Letters and digits kept, each word's first letter capitalised, the rest
// dropped (an apostrophe joins): gtest takes only [A-Za-z0-9_] in a row name.
inline std::string RowName(std::string_view words) {
    std::string name;
    bool wordStart = true;
    for (const char c : words) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\'') continue;  // "sender's" is one word
        if (!std::isalnum(u)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(u)) : c;
        wordStart = false;
    }
    return name;
}

// The name generator for rows that carry a `name`.
struct ByName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return RowName(info.param.name);
    }
};

}  // namespace probe
