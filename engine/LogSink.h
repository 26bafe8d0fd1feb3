#pragma once

// Where a face takes the log: the interface the engine writes to.

#include <QString>

#include "engine/LogRecord.h"

namespace engine {

// Where a face shows the log. The engine calls it under its lock, one call at
// a time, on whichever thread logs: a listener thread for what arrives, the
// caller's thread for sends and errors. An implementation must be quick and
// must not call back into the engine.
class LogSink {
  public:
    virtual ~LogSink() = default;
    // A timestamped log line; after it the face shows the peer list as it is now.
    virtual void LogLine(const QString& line) = 0;
    // An error line, exactly as given; the peer list is left alone.
    virtual void ErrorLine(const QString& line) = 0;
    // Whether Record should be called; read before each event, so it may change.
    virtual bool WantsRecords() const { return false; }
    // What the lines just written stand for.
    virtual void Record(const LogRecord& /*record*/) {}
};

}  // namespace engine
