// The command line's multicast options: the groups listen joins, the hops and loopback of a send.
#include <cstdint>
#include <optional>

#include "cli/Options.h"
#include "compose/Numbers.h"
#include "engine/Utf16.h"
#include "net/Multicast.h"

namespace cli {

// Linux interface names have at most 15 characters and no slash. Only the form is checked here,
// not whether such an interface exists; a bad name ends in the usage error's exception.
QString ParseInterfaceName(const QString& option, const QString& value) {
    if (value.isEmpty() || value.size() >= 16 || value.contains(QLatin1Char('/')))
        ThrowUsageError(
            QStringLiteral("%1 takes an interface name, not \"%2\"").arg(option, value));
    return value;
}

// Each row ties an option to the commands that take it, its value's name (null for a plain
// switch), its help and the function that stores it in the Command.
std::vector<Option> MulticastOptions() {
    std::vector<Option> rows = {
        {"--join", kListen, "GROUP",
         QStringLiteral("listen: join the multicast group GROUP (such as 239.1.2.3 or "
                        "ff15::4242) on the interface of the --interface after it, else where "
                        "the route to the group goes; datagrams to it on the port are logged as "
                        "any other; repeatable"),
         [](Command& command, const QString& option, const QString& value) {
             // The parsed group serves only as a test; the text is what is stored, with an empty
             // interface name beside it until one is given.
             if (!net::ParseGroup(ToU16(value)))
                 ThrowUsageError(QStringLiteral("%1 takes a multicast address (224.0.0.0 to "
                                                "239.255.255.255, or ff00::/8), not \"%2\"")
                                     .arg(option, value));
             command.joins.push_back({value, QString()});
         }},
        {"--ttl", kSendUdp | kTelegram, "N",
         QStringLiteral("send-udp, telegram: the datagram may take N hops, 1 to 255 (to a "
                        "multicast group default 1, to one host the system's)"),
         [](Command& command, const QString& option, const QString& value) {
             const std::optional<std::uint64_t> hops =
                 compose::ParseWholeNumber(ToU16(value), 1, 255);
             if (!hops)
                 ThrowUsageError(QStringLiteral("%1 takes a whole number from 1 to 255, not \"%2\"")
                                     .arg(option, value));
             // The range check above makes the narrowing to int lossless; a failed parse has
             // already thrown.
             command.ttl = static_cast<int>(*hops);
         }},
        {"--loop", kSendUdp | kTelegram, nullptr,
         QStringLiteral("send-udp, telegram: a datagram to a multicast group reaches this "
                        "host's own members too (off by default)"),
         [](Command& command, const QString&, const QString&) { command.multicastLoop = true; }},
    };
    // Means the --join row by its position, so that row must stay first; a row put before it would
    // become the repeatable one.
    rows.front().repeatable = true;
    return rows;
}

}  // namespace cli
