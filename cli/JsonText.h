#pragma once

// JSON string literals made straight into UTF-8, as Qt's JSON writer makes them.

#include <string>
#include <string_view>

namespace cli {

// Appends text as a JSON string literal, quotes included: '"', '\' and the
// controls below U+0020 escaped (\b \f \n \r \t, the rest \u00xx), everything
// else as UTF-8 (a lone surrogate as U+FFFD). Byte for byte what
// QJsonDocument writes, without its allocations: a flood writes one a message.
void AppendJsonString(std::string& out, std::u16string_view text);

// The same for a received message's text straight from its bytes: each byte
// its Windows-1252 character (UDP), or ASCII with '?' for every byte above
// 0x7F (TCP).
void AppendJsonBytesText(std::string& out, std::string_view bytes, bool windows1252);

}  // namespace cli
