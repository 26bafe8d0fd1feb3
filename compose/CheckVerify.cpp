// Check values read back: a received message split into its body and the value it ends with.
#include "compose/CheckVerify.h"

#include <cctype>

namespace compose {

namespace {

// Hex digits for what a message ended with, printable whatever came.
std::string Shown(std::string_view tail) {
    std::string out;
    for (const char c : tail) {
        const auto byte = static_cast<unsigned char>(c);
        // Upper-casing lets digits sent in lower case match the computed ones. Blanks, control
        // characters and bytes from 0x7F up become "?", which is no hex digit and so cannot match.
        out.push_back(byte > 0x20 && byte < 0x7F ? static_cast<char>(std::toupper(byte)) : '?');
    }
    return out;
}

}  // namespace

CheckVerdict VerifyCheck(std::string_view message, CheckChoice choice, CheckForm form) {
    CheckVerdict verdict;
    verdict.choice = choice;
    const CheckAlgorithm* algorithm = FindCheckAlgorithm(choice);
    if (algorithm == nullptr || algorithm->digits == 0) {
        verdict.ok = true;
        return verdict;
    }
    // Has to agree with the length CheckSuffix appends for the same form, or the split falls in
    // the wrong place.
    const std::size_t width = form == CheckForm::Hex
                                  ? static_cast<std::size_t>(algorithm->digits)
                                  : static_cast<std::size_t>((algorithm->digits + 1) / 2);
    // Fails with both strings empty. A message of exactly this width goes on with an empty body.
    if (message.size() < width) return verdict;
    const std::string_view body = message.substr(0, message.size() - width);
    const std::string_view tail = message.substr(body.size());
    const std::uint32_t value = algorithm->value(body);
    verdict.computed = CheckValueHex(*algorithm, value);
    if (form == CheckForm::Hex) {
        verdict.got = Shown(tail);
    } else {
        std::uint32_t got = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Takes the most significant byte first in both forms, so Le reads the tail backwards:
            // 34 12 gives 0x1234.
            const auto byte =
                static_cast<std::uint8_t>(tail[form == CheckForm::Le ? width - 1 - i : i]);
            got = (got << 8) | byte;
        }
        verdict.got = CheckValueHex(*algorithm, got);
    }
    // Both strings have the algorithm's full number of digits, so comparing text compares the
    // values.
    verdict.ok = verdict.got == verdict.computed;
    return verdict;
}

std::vector<CheckFit> FindFittingChecks(std::span<const std::string> frames) {
    std::vector<CheckFit> fits;
    // Without frames nothing could fail below, and every algorithm would seem to fit.
    if (frames.empty()) return fits;
    for (const CheckAlgorithm& algorithm : CheckAlgorithms()) {
        // VerifyCheck passes None for any message, so it would always be listed.
        if (algorithm.digits == 0) continue;
        for (const CheckForm form : {CheckForm::Hex, CheckForm::Le, CheckForm::Be}) {
            bool all = true;
            for (const std::string& frame : frames)
                all = all && VerifyCheck(frame, algorithm.choice, form).ok;
            if (all) fits.push_back({&algorithm, form});
        }
    }
    return fits;
}

}  // namespace compose
