#pragma once

#include <QString>

namespace engine {

// Where a face shows the log. The engine calls it on the thread that logs: the
// user-interface thread in the window; any thread, one call at a time, on the
// command line.
class LogView {
  public:
    virtual ~LogView() = default;
    // A timestamped log line; after it the face shows the peer list as it is now.
    virtual void LogLine(const QString& line) = 0;
    // An error line, exactly as given; the peer list is left alone.
    virtual void ErrorLine(const QString& line) = 0;
};

}  // namespace engine
