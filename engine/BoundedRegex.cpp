// A regular expression that gives up after a number of steps and says so.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "engine/BoundedRegex.h"

#include <pcre2.h>

#include <stdexcept>

namespace engine {

namespace {

// One match data and context per thread: every receiving thread searches at
// once, and neither may be shared while a search runs.
struct Scratch {
    pcre2_match_data* data = pcre2_match_data_create(10, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    ~Scratch() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
    }
};

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

std::string Utf8(const PCRE2_UCHAR* text) {
    std::string out;
    for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

}  // namespace

struct BoundedRegex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

BoundedRegex::BoundedRegex(std::u16string_view pattern) : code_(std::make_unique<Code>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                PCRE2_UTF, &error, &offset, nullptr);
    if (!code_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message / sizeof message[0]);
        throw std::invalid_argument(Utf8(message));
    }
    // Without JIT (where the machine has none) the search is slower, not different.
    pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
    std::uint32_t count = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &count);
    captures_ = static_cast<int>(count);
}

BoundedRegex::~BoundedRegex() = default;

std::vector<std::pair<std::u16string, int>> BoundedRegex::NamedGroups() const {
    std::uint32_t count = 0;
    std::uint32_t entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code_->code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code_->code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(code_->code, PCRE2_INFO_NAMETABLE, &table);
    std::vector<std::pair<std::u16string, int>> groups;
    // Each entry: the group's number in one code unit, then its name ending in a zero.
    for (std::uint32_t i = 0; i < count && table; ++i) {
        const PCRE2_SPTR entry = table + std::size_t(i) * entrySize;
        std::u16string name;
        for (PCRE2_SPTR c = entry + 1; *c; ++c) name.push_back(static_cast<char16_t>(*c));
        groups.emplace_back(std::move(name), static_cast<int>(entry[0]));
    }
    return groups;
}

BoundedRegex::Result BoundedRegex::Search(std::u16string_view subject, std::uint32_t steps,
                                          int start[10], int length[10]) const {
    Scratch& scratch = ThreadScratch();
    if (!scratch.data || !scratch.context) return Result::GaveUp;
    pcre2_set_match_limit(scratch.context, steps);
    pcre2_set_depth_limit(scratch.context, steps);
    const int found = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                  subject.size(), 0, 0, scratch.data, scratch.context);
    if (found == PCRE2_ERROR_NOMATCH) return Result::NoMatch;
    // The limits, the JIT's stack or memory: whether it matches is not known.
    if (found < 0 && found != PCRE2_ERROR_BADUTFOFFSET && found != PCRE2_ERROR_UTF16_ERR1 &&
        found != PCRE2_ERROR_UTF16_ERR2 && found != PCRE2_ERROR_UTF16_ERR3)
        return Result::GaveUp;
    if (found < 0) return Result::NoMatch;  // text that is no UTF-16 holds no match
    // 0: more groups than the data holds; the first ten are there.
    const int pairs = found == 0 ? 10 : found;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(scratch.data);
    for (int i = 0; i < 10; ++i) {
        if (i >= pairs || offsets[2 * i] == PCRE2_UNSET) {
            start[i] = length[i] = -1;
            continue;
        }
        start[i] = static_cast<int>(offsets[2 * i]);
        length[i] = static_cast<int>(offsets[2 * i + 1] - offsets[2 * i]);
    }
    return Result::Match;
}

}  // namespace engine
