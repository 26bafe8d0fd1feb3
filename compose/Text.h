#pragma once

// Text helpers for composing: trimming as the window trims.

#include <string>
#include <string_view>

namespace compose {

// Removes every code unit up to U+0020 from both ends; inner characters stay.
std::u16string Trimmed(std::u16string_view text);
// The same, as a view into text.
std::u16string_view TrimmedView(std::u16string_view text);

}  // namespace compose
