#pragma once

// A sequence: steps that send and expect, read from one text file that both faces run.

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compose/CheckSuffix.h"
#include "compose/OrderTelegram.h"
#include "engine/LineError.h"

namespace engine {

// A text to send: literal pieces and {name}s, filled in from earlier steps'
// captures when the step runs.
struct TextPiece {
    std::u16string literal;
    std::u16string capture;  // not empty: the value captured under this name
};

struct SequenceSend {
    enum class Kind { Udp, Tcp, Telegram };
    Kind kind = Kind::Udp;
    bool bytes = false;  // the literal pieces hold the escapes of --bytes
    std::vector<TextPiece> text;
    compose::OrderFields telegram;  // Telegram
};

struct SequenceStep {
    QString name;
    int line = 0;  // of its step line, 1-based
    QString host;
    QString port;
    compose::CheckChoice check = compose::CheckChoice::Crc16;
    // How the check value follows what it covers: on the sends, and on the
    // answers verify checks.
    compose::CheckForm checkForm = compose::CheckForm::Hex;
    // None: any answer counts; else only one that ends with a right value of this kind.
    compose::CheckChoice verify = compose::CheckChoice::None;
    std::optional<SequenceSend> send;
    // Empty: the step passes when its send went out.
    std::u16string expect;
    int withinMs = 1000;
    int delayMs = 0;
    int repeat = 1;
    bool stopOnFail = false;
};

struct Sequence {
    std::vector<SequenceStep> steps;
    // The port the run listens and sends from; unset: the first step's target's port.
    std::optional<int> localPort;
    // What the run listens on.
    QString ListenPort() const;
};

constexpr int kMaxSequenceSteps = 10000;
constexpr int kMaxSequenceMs = 3600000;
constexpr int kMaxSequenceRepeat = 100000;

// A file that cannot be run; the message says why, line the line of the fault.
class SequenceError : public LineError {
  public:
    using LineError::LineError;
};

// The file's text into its steps; throws SequenceError at the first fault, so
// that nothing of a bad file is ever sent.
Sequence ParseSequence(const QString& text);

// Reads and parses a sequence file of at most 1 MiB; the error reads
// "FILE:LINE: message" (without LINE where the file cannot be read).
Sequence ReadSequenceFile(const QString& path);

}  // namespace engine
