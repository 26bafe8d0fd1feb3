#!/usr/bin/env python3
# What listen --reply gives back to many sources at once, on loopback only.
#
# Each source is an address of its own in 127.0.0.0/8 (loopback answers all of
# them), standing for a forged one: the tool cannot tell them apart. Prints the
# bytes in, the bytes out and their ratio, and the round trip of a PING sent
# by another client while one floods a slow expression.
#
#   [REPLY_BYTES=65000] bench/reply-amplification.py PROGRAM [SOURCES [REQUESTS [OPTIONS...]]]
#   [PINGS=50] bench/reply-amplification.py PROGRAM flood
import os
import select
import socket
import statistics
import subprocess
import sys
import threading
import time


def start(program, args):
    child = subprocess.Popen([program, "listen", "--port", "0", "--timeout", "60"] + args,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    line = child.stderr.readline()
    port = int(line.split("port ")[1].split(" ")[0])
    return child, port


def amplification(program, sources, requests, extra):
    size = int(os.environ.get("REPLY_BYTES", "65000"))
    child, port = start(program, ["--reply", "^GET", "x" * size, "--check", "none"] + extra)
    request = b"GET /status HTTP/1.0 0123456789 0123456789!"  # 43 bytes
    sockets = []
    for i in range(sources):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        s.bind(("127.0.%d.%d" % (1 + i // 250, 1 + i % 250), 0))
        s.setblocking(False)
        sockets.append(s)
    sent = 0
    received = 0
    replies = 0
    poller = select.poll()
    by_fd = {s.fileno(): s for s in sockets}
    for s in sockets:
        poller.register(s, select.POLLIN)

    def drain(ms):
        nonlocal received, replies
        for fd, _ in poller.poll(ms):
            while True:
                try:
                    data = by_fd[fd].recv(65536)
                except BlockingIOError:
                    break
                received += len(data)
                replies += 1

    for _ in range(requests):
        for s in sockets:
            s.sendto(request, ("127.0.0.1", port))
            sent += len(request)
        drain(0)
    quiet_until = time.monotonic() + 2
    while time.monotonic() < quiet_until:
        before = received
        drain(100)
        if received != before:
            quiet_until = time.monotonic() + 1
    child.terminate()
    child.wait()
    print("%5d sources x %d requests %s: %d bytes in, %d replies, %d bytes out, factor %.1f"
          % (sources, requests, " ".join(extra) or "(defaults)", sent, replies, received,
             received / sent))


def flood(program):
    child, port = start(program, ["--reply", "(a|aa)+c|b$", "SLOW", "--reply", "^PING", "PONG",
                                  "--check", "none"])
    flooding = True
    count = 0

    def attacker():
        nonlocal count
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.2", 0))
        while flooding:
            s.sendto(b"a" * 39 + b"b", ("127.0.0.1", port))
            count += 1
            time.sleep(0.0002)

    thread = threading.Thread(target=attacker)
    thread.start()
    time.sleep(0.5)
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.bind(("127.0.0.3", 0))
    client.settimeout(10)
    trips = []
    for _ in range(int(os.environ.get("PINGS", "50"))):
        start_time = time.monotonic()
        client.sendto(b"PING", ("127.0.0.1", port))
        try:
            client.recv(100)
            trips.append((time.monotonic() - start_time) * 1000)
        except socket.timeout:
            trips.append(10000)
        time.sleep(0.05)
    flooding = False
    thread.join()
    child.terminate()
    child.wait()
    print("PING during a flood of %d slow-expression datagrams: median %.2f ms, worst %.2f ms"
          % (count, statistics.median(trips), max(trips)))


if __name__ == "__main__":
    program = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "flood":
        flood(program)
    else:
        sources = int(sys.argv[2]) if len(sys.argv) > 2 else 1
        requests = int(sys.argv[3]) if len(sys.argv) > 3 else 5
        amplification(program, sources, requests, sys.argv[4:])
