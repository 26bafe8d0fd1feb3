#pragma once

// Raw bytes as hex, for "Show bytes" and --hex.

#include <QByteArray>
#include <QString>

namespace engine {

// The bytes as hexdump -C shows them: an 8-digit hex offset, 16 bytes a row
// in two groups of eight, and the printable ASCII between bars ('.' for the
// rest). Rows are joined by '\n'; no row for no bytes.
QString HexDump(const QByteArray& bytes);

// The bytes as lower-case hex digits without separators.
QString HexDigits(const QByteArray& bytes);

}  // namespace engine
