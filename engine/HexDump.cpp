// Raw bytes as hex, for "Show bytes" and --hex.
#include "engine/HexDump.h"

namespace engine {

// Turns bytes into text, either as a dump built row by row or as one plain run of digits, keeping
// no state between calls.
QString HexDump(const QByteArray& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    QString out;
    const qsizetype size = bytes.size();
    // A full row takes 78 characters and its newline one more, so 80 a row avoids regrowth.
    out.reserve((size / 16 + 1) * 80);
    for (qsizetype row = 0; row < size; row += 16) {
        if (row > 0) out += QLatin1Char('\n');
        out += QStringLiteral("%1 ").arg(row, 8, 16, QLatin1Char('0'));
        QString ascii;
        // Runs past the end on a short last row, whose blanks keep the bars aligned.
        for (qsizetype i = row; i < row + 16; ++i) {
            if (i - row == 8) out += QLatin1Char(' ');
            if (i < size) {
                // Unsigned, or a byte such as 0xff could be negative and index before kDigits.
                const auto byte = static_cast<unsigned char>(bytes[i]);
                out += QLatin1Char(' ');
                out += QLatin1Char(kDigits[byte >> 4]);
                out += QLatin1Char(kDigits[byte & 15]);
                ascii += byte >= 0x20 && byte < 0x7f ? QLatin1Char(char(byte)) : QLatin1Char('.');
            } else {
                out += QStringLiteral("   ");
            }
        }
        out += QStringLiteral("  |") + ascii + QLatin1Char('|');
    }
    return out;
}

QString HexDigits(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

}  // namespace engine
