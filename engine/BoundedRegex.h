#pragma once

// A regular expression that gives up after a number of steps and says so:
// PCRE2 itself, so that "gave up" is never mistaken for "no match".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

class BoundedRegex {
  public:
    // Throws std::invalid_argument with PCRE2's words on a pattern that does
    // not compile (the same words Qt shows for it).
    explicit BoundedRegex(std::u16string_view pattern);
    ~BoundedRegex();
    BoundedRegex(const BoundedRegex&) = delete;
    BoundedRegex& operator=(const BoundedRegex&) = delete;

    int CaptureCount() const { return captures_; }
    // The named groups (?<name>...), each with its number, in the order of their names.
    std::vector<std::pair<std::u16string, int>> NamedGroups() const;

    enum class Result { Match, NoMatch, GaveUp };
    // Searches subject with at most steps backtracking steps (the depth
    // bounded alike). On a match, start and length of groups 0..9 (offsets
    // in code units; -1 for a group that took no part).
    Result Search(std::u16string_view subject, std::uint32_t steps, int start[10],
                  int length[10]) const;

  private:
    struct Code;
    std::unique_ptr<Code> code_;
    int captures_ = 0;
};

}  // namespace engine
