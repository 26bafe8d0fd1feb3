// Text helpers for composing: trimming as the window trims.
#include "compose/Text.h"

namespace compose {

std::u16string_view TrimmedView(std::u16string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] <= u' ') ++begin;
    while (end > begin && text[end - 1] <= u' ') --end;
    return text.substr(begin, end - begin);
}

std::u16string Trimmed(std::u16string_view text) {
    return std::u16string(TrimmedView(text));
}

}  // namespace compose
