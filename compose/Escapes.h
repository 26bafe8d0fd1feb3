#pragma once

// Exact bytes written as text: the one reader of \xHH \r \n \t \0 \\ escapes.
//
// A character that is not an escape stands for its UTF-8 (a lone surrogate
// for that of U+FFFD): that is what a terminal and a UTF-8 rules file hold,
// and it carries every character, where one byte per character could not.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace compose {

// What is wrong with an escape and where it starts.
class EscapeError : public std::runtime_error {
  public:
    enum class Kind {
        LoneBackslash,  // a backslash at the end
        ShortHex,       // \x without two hex digits after it
        Unknown,        // a backslash before anything else
    };
    EscapeError(Kind kind, std::size_t position, std::u16string escape);

    Kind WhatKind() const { return kind_; }
    // The code unit index of the backslash in the text.
    std::size_t Position() const { return position_; }
    // The backslash and what follows it, such as "\q" or "\x4".
    const std::u16string& Escape() const { return escape_; }

  private:
    Kind kind_;
    std::size_t position_;
    std::u16string escape_;
};

// The escapes in the words of a message: "\xHH, \r, \n, \t, \0, \\".
inline constexpr std::string_view kEscapeList = "\\xHH, \\r, \\n, \\t, \\0, \\\\";

// The escape whose backslash is at text[at]: appends its byte to bytes and
// returns how many code units it takes. Throws EscapeError.
std::size_t ReadEscape(std::u16string_view text, std::size_t at, std::string& bytes);

// A whole text: each escape as its byte, every other character as its UTF-8.
// Throws EscapeError at the first bad escape.
std::string UnescapeBytes(std::u16string_view text);

}  // namespace compose
