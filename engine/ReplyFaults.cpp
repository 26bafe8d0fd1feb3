// What a reply rule's fault does to its reply.
#include "engine/ReplyFaults.h"

#include "engine/LogText.h"
#include "engine/Wording.h"

namespace engine {

std::string CorruptCheckValue(std::string& body, std::size_t digits) {
    if (digits == 0 || digits > body.size()) return {};
    std::string right = body.substr(body.size() - digits);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char& last = body.back();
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
