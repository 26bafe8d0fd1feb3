#pragma once

// The program run as a user runs it: a child process with no display
// variables, its standard output and error read through pipes. Every wait is
// bounded; a child still running at the end is killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cli_test {

using namespace std::chrono_literals;

// A file of this test process's own in the temporary folder.
inline std::string TempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kal-cli-" + std::to_string(getpid()) + "-" +
           name;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline const char* Program() {
    return KALVORANT_PROGRAM;
}

class Child {
  public:
    // Where standard output goes: the pipe read by Out(), nowhere (descriptor 1
    // closed, as after ">&-"), a device that refuses every write, or a pipe
    // held open that nobody reads (a stuck reader).
    enum class Stdout { Pipe, Closed, Full, Stalled };

    // input, when given, is what the child reads on standard input (else /dev/null).
    // addedEnv: NAME=VALUE entries put into the child's environment, after the
    // display variables were taken out. inputStaysOpen: standard input does not
    // end after input, only when the Child goes.
    explicit Child(const std::vector<std::string>& args, Stdout stdoutTo = Stdout::Pipe,
                   const std::optional<std::string>& input = std::nullopt,
                   const std::vector<std::string>& addedEnv = {}, bool inputStaysOpen = false) {
        std::vector<std::string> argStore{Program()};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM")
                envStore.push_back(entry);
        }
        envStore.insert(envStore.end(), addedEnv.begin(), addedEnv.end());
        std::vector<char*> argv, envp;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2], err[2], in[2] = {-1, -1}, stalled[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
        if (stdoutTo == Stdout::Stalled && pipe2(stalled, O_CLOEXEC) != 0) std::abort();
        if (input && pipe2(in, O_CLOEXEC) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int null = open("/dev/null", O_RDONLY);
            dup2(in[0] >= 0 ? in[0] : null, 0);
            dup2(stdoutTo == Stdout::Stalled ? stalled[1] : out[1], 1);
            dup2(err[1], 2);
            // The test's own sockets must not live on in the child.
            close_range(3, ~0u, 0);
            if (stdoutTo == Stdout::Closed) close(1);
            if (stdoutTo == Stdout::Full) {
                const int full = open("/dev/full", O_WRONLY);
                dup2(full, 1);
                close(full);
            }

            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        if (stalled[1] >= 0) close(stalled[1]);
        stalled_ = stalled[0];
        if (input) {
            close(in[0]);
            if (input->size() <= kPipeRoom) {
                // Small inputs fit the pipe's buffer; the end of input follows.
                [[maybe_unused]] const ssize_t n = write(in[1], input->data(), input->size());
                if (inputStaysOpen)
                    inputEnd_ = in[1];
                else
                    close(in[1]);
            } else {
                // A large one is written while the test reads the output.
                feeder_ = std::thread([fd = in[1], bytes = *input, inputStaysOpen, this] {
                    // A child that has gone makes the write fail, not the test end.
                    sigset_t pipe;
                    sigemptyset(&pipe);
                    sigaddset(&pipe, SIGPIPE);
                    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                    for (std::size_t done = 0; done < bytes.size();) {
                        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                        if (n <= 0) break;
                        done += static_cast<std::size_t>(n);
                    }
                    if (inputStaysOpen)
                        inputEnd_ = fd;
                    else
                        close(fd);
                });
            }
        }
        fd_[0] = out[0];
        fd_[1] = err[0];
    }

    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (feeder_.joinable()) feeder_.join();
        for (int fd : fd_)
            if (fd >= 0) close(fd);
        if (inputEnd_ >= 0) close(inputEnd_);
        if (stalled_ >= 0) close(stalled_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    // The reader of standard output goes away, as "| head -1" does.
    void CloseOut() {
        close(fd_[0]);
        fd_[0] = -1;
    }
    void Signal(int signal) const { kill(pid_, signal); }

    // Everything read so far from standard output and standard error.
    const std::string& Out() const { return text_[0]; }
    const std::string& Err() const { return text_[1]; }

    // Reads until pred holds for what has arrived, or the timeout passes.
    template <class Pred>
    bool ReadUntil(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return pred();
        }
        return true;
    }

    // Waits for the first n complete lines of standard output.
    bool WaitForOutLines(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
        return ReadUntil([&] { return Count(text_[0], '\n') >= n; }, timeout);
    }

    bool Running() {
        if (exited_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = Decode(status);
        }
        return !exited_;
    }

    // Reads both pipes to their end and reaps the child; its exit status, or
    // 128 + signal. A child still running after the timeout is killed: -1.
    int Wait(std::chrono::milliseconds timeout = 10000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fd_[0] >= 0 || fd_[1] >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            ReadSome(static_cast<int>(left.count()));
        }
        while (Running()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                exited_ = true;
                return status_ = -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

  private:
    static std::size_t Count(const std::string& s, char c) {
        std::size_t n = 0;
        for (char x : s) n += x == c;
        return n;
    }
    static int Decode(int status) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // One poll of both pipes; false when nothing is left to read or time ran out.
    bool ReadSome(int timeoutMs) {
        pollfd fds[2];
        int n = 0, which[2];
        for (int i = 0; i < 2; ++i)
            if (fd_[i] >= 0) {
                fds[n] = {fd_[i], POLLIN, 0};
                which[n++] = i;
            }
        if (n == 0) return false;
        if (poll(fds, static_cast<nfds_t>(n), timeoutMs) <= 0) return false;
        for (int k = 0; k < n; ++k) {
            if (!fds[k].revents) continue;
            char buffer[65536];
            const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                text_[which[k]].append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fd_[which[k]]);
                fd_[which[k]] = -1;
            }
        }
        return true;
    }

    // What a pipe takes without a reader.
    static constexpr std::size_t kPipeRoom = 16384;

    pid_t pid_ = -1;
    std::thread feeder_;
    int fd_[2] = {-1, -1};
    int inputEnd_ = -1;  // the writing end of standard input, while it stays open
    int stalled_ = -1;   // the unread end of a stalled standard output
    std::string text_[2];
    bool exited_ = false;
    int status_ = -1;
};

struct Result {
    int status;
    std::string out, err;
};

// Runs the program to its end.
inline Result RunProgram(const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = 10000ms) {
    Child child(args);
    const int status = child.Wait(timeout);
    return {status, child.Out(), child.Err()};
}

// Output lines, each of which ended in LF; a last line without LF is kept too.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines with the timestamp "hh:nn:ss:zzz - " cut off; other lines kept whole.
inline std::vector<std::string> Unstamped(const std::string& text) {
    static const std::regex stamp("^\\d\\d\\D\\d\\d\\D\\d\\d\\D\\d\\d\\d - ");
    std::vector<std::string> lines = SplitLines(text);
    for (std::string& line : lines) line = std::regex_replace(line, stamp, "");
    return lines;
}

inline bool Stamped(const std::string& line) {
    static const std::regex stamp("^\\d\\d\\D\\d\\d\\D\\d\\d\\D\\d\\d\\d - .*");
    return std::regex_match(line, stamp);
}

// The ports that "listen" reports on standard error once it is bound.
struct ListenPorts {
    std::uint16_t udp = 0, tcp = 0, udp6 = 0, tcp6 = 0;
};

inline std::optional<ListenPorts> ParseListenPorts(const std::string& err) {
    std::smatch m;
    static const std::regex same("listening on UDP and TCP port (\\d+)");
    static const std::regex apart(
        "listening on UDP port (\\d+)(?: \\(IPv6 (\\d+)\\))? and TCP port (\\d+)(?: \\(IPv6 "
        "(\\d+)\\))?");
    if (std::regex_search(err, m, same)) {
        const auto p = static_cast<std::uint16_t>(std::stoi(m[1]));
        return ListenPorts{p, p, p, p};
    }
    if (std::regex_search(err, m, apart)) {
        ListenPorts ports;
        ports.udp = static_cast<std::uint16_t>(std::stoi(m[1]));
        ports.udp6 = m[2].matched ? static_cast<std::uint16_t>(std::stoi(m[2])) : ports.udp;
        ports.tcp = static_cast<std::uint16_t>(std::stoi(m[3]));
        ports.tcp6 = m[4].matched ? static_cast<std::uint16_t>(std::stoi(m[4])) : ports.tcp;
        return ports;
    }
    return std::nullopt;
}

// Starts "listen" with these options and waits until it reports its ports.
inline std::optional<ListenPorts> StartListen(Child& child) {
    std::optional<ListenPorts> ports;
    child.ReadUntil([&] { return (ports = ParseListenPorts(child.Err())).has_value(); }, 10000ms);
    return ports;
}

// Standard error without the summary line that ends a wait's run (when it is there).
inline std::string WithoutSummary(const std::string& err) {
    static const std::regex summary("(^|\n)Kalvorant-nettest: sent \\d+, answered \\d+[^\n]*\n$");
    return std::regex_replace(err, summary, "$1");
}

}  // namespace cli_test
