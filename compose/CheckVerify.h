#pragma once

// Check values read back: a received message split into its body and the value it ends with.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compose/CheckSuffix.h"

namespace compose {

// What the check of one message found.
struct CheckVerdict {
    CheckChoice choice = CheckChoice::None;
    bool ok = false;
    // The value the message ends with, as upper-case hex digits (hex form: its
    // characters as they came, upper-cased); empty when the message is too
    // short to hold one.
    std::string got;
    // The value over the body, upper-case hex digits; empty when too short.
    std::string computed;
};

// The message's last characters (hex: the digits in either case) or bytes
// taken as its check value and compared with the value over the rest.
// choice None is always right.
CheckVerdict VerifyCheck(std::string_view message, CheckChoice choice, CheckForm form);

// One way a frame can carry its check value.
struct CheckFit {
    const CheckAlgorithm* algorithm;
    CheckForm form;
};

// Every algorithm and form of the table (None left out) under which every
// frame ends with a right value; none for no frames.
std::vector<CheckFit> FindFittingChecks(std::span<const std::string> frames);

}  // namespace compose
