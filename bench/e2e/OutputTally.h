// Counting listen's output as it comes, from a file or a pipe: messages and the losses it reports.
#pragma once

#include <QString>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace e2e {

// What listen's standard output holds, text or JSON Lines, fed in pieces of
// any size: a line split between two pieces counts once, whole.
class OutputTally {
  public:
    explicit OutputTally(bool json) : json_(json) {}
    void Feed(const char* data, std::size_t size);

    long lines = 0;
    long messages = 0;        // received messages
    long long lost = 0;       // UDP datagrams its loss reports count
    long long unwritten = 0;  // lines its writer reported as not written
    // Messages those lines were: two lines each in text, one record in JSON.
    long long UnwrittenMessages() const { return json_ ? unwritten : unwritten / 2; }

  private:
    void Line(std::string_view line);
    bool json_;
    std::string partial_;
};

// A whole file tallied; lines is -1 when it cannot be read.
OutputTally TallyFile(const QString& path, bool json);

// A named pipe made at path and read on a thread of its own as fast as it
// can, tallied as it comes. It is open for writing too, so that the writer's
// open never waits and its end is no end of the stream: Finish reads what is
// left once the writer is gone.
class PipeReader {
  public:
    PipeReader(const QString& path, bool json);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    bool Ok() const { return fd_ >= 0; }
    OutputTally Finish();

  private:
    void Loop();
    QString path_;
    int fd_ = -1;
    OutputTally tally_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace e2e
