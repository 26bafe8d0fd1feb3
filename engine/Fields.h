#pragma once

// The input fields both faces offer: the window's edits and the command line's
// options start from the same defaults and accept the same lengths.

#include <string>

#include "compose/OrderTelegram.h"

namespace engine {

struct FieldSpec {
    const char* defaultText;  // UTF-8
    int maxLength;            // in characters; 0: no limit
    bool digitsOnly;
};

namespace fields {
inline constexpr FieldSpec kPort{"64937", 5, true};
inline constexpr FieldSpec kHost{"127.0.0.1", 0, false};
inline constexpr FieldSpec kUdpMessage{"Kalvorant UDP Test", 0, false};
inline constexpr FieldSpec kTcpMessage{"Kalvorant TCP / IP Test", 0, false};
// The order telegram's fields.
inline constexpr FieldSpec kWorksNumber{"182007", 10, true};
inline constexpr FieldSpec kOrderNumber{"20030401", 15, false};
inline constexpr FieldSpec kPosition{"20", 5, true};
inline constexpr FieldSpec kQuantity{"3750", 7, true};
inline constexpr FieldSpec kOperatorNumber{"2", 3, true};
}  // namespace fields

// The order telegram's fields at their defaults (all ASCII).
inline compose::OrderFields DefaultOrderFields() {
    const auto text = [](const FieldSpec& spec) {
        const std::string utf8 = spec.defaultText;
        return std::u16string(utf8.begin(), utf8.end());
    };
    return {text(fields::kWorksNumber), text(fields::kOrderNumber),    text(fields::kPosition),
            text(fields::kQuantity),    text(fields::kOperatorNumber), true};
}

}  // namespace engine
