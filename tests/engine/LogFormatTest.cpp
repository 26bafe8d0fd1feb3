/*
 * Checks the two forms a log line can take: free text gets a zero-padded timestamp and loses the
 * blanks around it, while an error's text follows its prefix unchanged, line break included.
 */
#include <gtest/gtest.h>

#include <QString>

#include "engine/LogFormat.h"

namespace {

TEST(LogFormat, TimestampIsZeroPaddedAndTextTrimmed) {
    struct Case {
        engine::TimeOfDay time;
        char separator;
        QString text, expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, ':', QString(), QStringLiteral("00:00:00:000 - ")},
        {{9, 5, 3, 7},
         ':',
         QStringLiteral("SEND [UDP]: x"),
         QStringLiteral("09:05:03:007 - SEND [UDP]: x")},
        {{23, 59, 59, 999}, '.', QStringLiteral("x"), QStringLiteral("23.59.59.999 - x")},
        {{13, 5, 0, 40},
         ':',
         QStringLiteral(" \t\r\n a \r\n b \x01\x1f "),
         QStringLiteral("13:05:00:040 - a \r\n b")},
        // Only codes up to U+0020 are trimmed: NUL goes, a no-break space stays.
        {{1, 2, 3, 4},
         ':',
         QString(QChar(0)) + QStringLiteral("\u00A0x\u00A0") + QChar(0),
         QStringLiteral("01:02:03:004 - \u00A0x\u00A0")},
    };
    // The rows have no names, so a failed check prints the expected line to tell which one it was.
    for (const Case& c : cases)
        EXPECT_EQ(engine::FormatLogLine(c.time, QLatin1Char(c.separator), c.text), c.expected)
            << c.expected.toStdString();
}

TEST(LogFormat, ErrorLineIsUntouched) {
    // The text's own leading blank follows the one after the colon, hence two blanks in the
    // result.
    EXPECT_EQ(engine::FormatErrorLine(QStringLiteral(" a\r\n")), QStringLiteral("Error:  a\r\n"));
    EXPECT_EQ(engine::FormatErrorLine(QString()), QStringLiteral("Error: "));
    EXPECT_EQ(engine::SeparatorText(), QString(93, QLatin1Char('-')));
}

}  // namespace
