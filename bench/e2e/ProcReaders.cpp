// Readers of /proc, each -1 where the kernel does not say.
#include "bench/e2e/ProcReaders.h"

#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

// Scans the file word by word; field comes without its colon, which is added here so that only a
// whole label matches.
long ProcStatus(const char* field, qint64 pid) {
    std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
    std::string name;
    const std::string want = std::string(field) + ":";
    while (in >> name) {
        if (name == want) {
            long value = -1;
            in >> value;
            return value;
        }
        // Drops the rest of a line whose label did not match, so that the next word read is a
        // label again.
        in.ignore(1 << 16, '\n');
    }
    return -1;
}
long RssKiB() {
    return ProcStatus("VmRSS");
}

long ListenOverflows() {
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    // The file comes in pairs, a line of names and then one of values; reading two at a time keeps
    // them matched.
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        // The two lines are walked in step, so a value belongs to the name at the same place.
        while (n >> name && v >> value)
            if (name == "ListenOverflows") return std::stol(value);
    }
    return -1;
}

long long WrittenBytes(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long value = 0;
    while (in >> name >> value)
        if (name == "wchar:") return value;
    return -1;
}

long long UdpRcvbufErrors() {
    std::ifstream in("/proc/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        // With its colon the label does not match the UdpLite: pair of the same file.
        if (names.rfind("Udp:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "RcvbufErrors") return std::stoll(value);
    }
    return -1;
}

}  // namespace e2e
