#pragma once

// A fault in a user's file or text: a message in plain words and, where it
// came from a file, the line it is on.

#include <QString>

#include <stdexcept>

namespace engine {

class LineError : public std::runtime_error {
  public:
    LineError(const QString& message, int line = 0)
        : std::runtime_error(message.toStdString()), message_(message), line_(line) {}
    const QString& Message() const { return message_; }
    // The file's line, 1-based; 0 when not from a file.
    int Line() const { return line_; }

  private:
    QString message_;
    int line_;
};

}  // namespace engine
