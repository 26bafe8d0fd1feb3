// Readers of /proc: own memory and threads, the kernel's network counters, a child's writes.
#pragma once

#include <QtGlobal>

namespace e2e {

// A field of /proc/self/status (of process pid, when not 0) in its own unit
// (kB for memory), -1 if absent.
long ProcStatus(const char* field, qint64 pid = 0);
long RssKiB();

// SYNs the kernel dropped because an accept queue was full (TcpExt
// ListenOverflows), -1 if unknown.
long ListenOverflows();

// Bytes a process has handed to write() (wchar of /proc/PID/io), -1 if
// unknown: how much the command line wrote to /dev/null.
long long WrittenBytes(qint64 pid);

// Datagrams the system dropped on full receive queues, all UDP sockets of the
// machine (RcvbufErrors in /proc/net/snmp), -1 if unknown: what the loss lines
// should add up to when nothing else receives UDP meanwhile.
long long UdpRcvbufErrors();

}  // namespace e2e
