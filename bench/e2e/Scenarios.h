// The end-to-end driver's scenarios, one per command-line word.
// Each adds its figures to out and returns the exit status.
#pragma once

#include "bench/BenchReport.h"
#include "bench/e2e/Harness.h"

namespace e2e {

// Idle RSS of the window after start.
int RunIdle(const Options& o, bench::FigureFile& out);
// RSS per logged line, up to 1M lines.
int RunLogLines(const Options& o, bench::FigureFile& out);
// 1,000 idle connections in a fresh process (no thread stacks cached from
// earlier runs): RSS per connection, then the Disconnect click.
int RunTcpIdle(const Options& o, bench::FigureFile& out);
// UDP and TCP floods to the window with a log file, the minimal receive loops
// and listen on the 100-connection flood; udp or tcp alone run one half.
int RunNet(const Options& o, bench::FigureFile& out, bool udp, bool tcp);
// The command line's listen against the floods the window gets, each next to
// the minimal receive loop on the same flood.
int RunCli(const Options& o, bench::FigureFile& out);
// An unpaced UDP flood to the window for a long time, far more lines than the
// log keeps: its memory has to level off once the oldest lines leave.
int RunLogBound(const Options& o, bench::FigureFile& out);
// The burst of four senders at once against a batched recvmmsg loop, then
// listen (text and JSON, to a file and to a pipe) and the window with a log
// file; then small datagrams to listen as text and as JSON.
int RunBurst(const Options& o, bench::FigureFile& out);
// Request/reply round trips to listen --reply and to the window replying,
// next to a minimal responder; 100 TCP connections in lockstep to listen --reply.
int RunReplies(const Options& o, bench::FigureFile& out);

// A TCP send the device answers at once: click to the answer in the window's
// log, next to send-tcp --wait from its start to the answer printed.
int RunConversation(const Options& o, bench::FigureFile& out);
// Request/answer lines through connect as a coprocess, next to a minimal client.
int RunConnectRoundTrips(const Options& o, bench::FigureFile& out);

}  // namespace e2e
