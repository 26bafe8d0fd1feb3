// What a reply rule's fault does to its reply.
#include "engine/ReplyFaults.h"

#include "engine/LogText.h"
#include "engine/Wording.h"

namespace engine {

std::string CorruptCheckValue(std::string& body, std::size_t digits, bool raw) {
    if (digits == 0 || digits > body.size()) return {};
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char& last = body.back();
    if (raw) {
        // The value's own bytes: said as hex digits, the last byte's lowest bit flipped.
        std::string right;
        for (std::size_t i = body.size() - digits; i < body.size(); ++i) {
            const auto byte = static_cast<unsigned char>(body[i]);
            right += kDigits[byte >> 4];
            right += kDigits[byte & 15];
        }
        last = static_cast<char>(last ^ 1);
        return right;
    }
    std::string right = body.substr(body.size() - digits);
    const int value = last <= '9' ? last - '0' : last - 'A' + 10;
    last = kDigits[(value ^ 1) & 15];
    return right;
}

Note RuleFaultNote(NoteKind kind, const net::Address& peer, int rule) {
    const std::string host = peer.Text();
    return Note{kind,
                {PeerTextWithPort(peer), wording::Number(static_cast<std::uint64_t>(rule)),
                 std::u16string(host.begin(), host.end()), wording::Number(peer.Port())}};
}

}  // namespace engine
