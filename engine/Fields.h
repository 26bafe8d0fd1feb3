#pragma once

// The input fields both faces offer: the window's edits and the command line's
// options start from the same defaults and accept the same lengths.

#include <string>

#include "compose/OrderTelegram.h"

namespace engine {

struct InputField {
    const char* defaultText;  // UTF-8
    int maxLength;            // in characters; 0: no limit
    bool digitsOnly;
};

namespace fields {
inline constexpr InputField kPort{"64937", 5, true};
inline constexpr InputField kHost{"127.0.0.1", 0, false};
inline constexpr InputField kUdpMessage{"Kalvorant UDP Test", 0, false};
inline constexpr InputField kTcpMessage{"Kalvorant TCP / IP Test", 0, false};
// The order telegram's fields.
inline constexpr InputField kWorksNumber{"182007", 10, true};
inline constexpr InputField kOrderNumber{"20030401", 15, false};
inline constexpr InputField kPosition{"20", 5, true};
inline constexpr InputField kQuantity{"3750", 7, true};
inline constexpr InputField kOperatorNumber{"2", 3, true};
}  // namespace fields

// The order telegram's fields at their defaults (all ASCII).
inline compose::OrderFields DefaultOrderFields() {
    const auto text = [](const InputField& field) {
        const std::string utf8 = field.defaultText;
        return std::u16string(utf8.begin(), utf8.end());
    };
    return {text(fields::kWorksNumber), text(fields::kOrderNumber),    text(fields::kPosition),
            text(fields::kQuantity),    text(fields::kOperatorNumber), true};
}

}  // namespace engine
