// JSON string literals made by hand, against what Qt's JSON writer makes of the same text.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <string>

#include "cli/JsonText.h"
#include "net/Encoding.h"

namespace {

std::string QtLiteral(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return std::string(array.constData() + 1, static_cast<std::size_t>(array.size() - 2));
}

std::string OurLiteral(std::u16string_view text) {
    std::string out;
    cli::AppendJsonString(out, text);
    return out;
}

// Every character of the Basic Multilingual Plane outside the surrogates,
// one at a time, and a pair for one beyond it.
TEST(JsonText, EveryCharacterAsQtWritesIt) {
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;
        const char16_t unit = static_cast<char16_t>(c);
        const std::u16string_view text(&unit, 1);
        ASSERT_EQ(OurLiteral(text), QtLiteral(QString(QChar(unit)))) << "U+" << std::hex << static_cast<unsigned>(c);
    }
    const std::u16string pair = u"a\U0001F600\"\\\n\x01z";
    EXPECT_EQ(OurLiteral(pair),
              QtLiteral(QString::fromUtf16(pair.data(), static_cast<qsizetype>(pair.size()))));
}

// A message's bytes as the record's text: each byte its Windows-1252
// character for UDP, '?' above 0x7F for TCP; the same literal as the text
// decoded first and written by Qt.
TEST(JsonText, BytesAsTheirText) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (const bool windows1252 : {true, false}) {
        std::string ours;
        cli::AppendJsonBytesText(ours, all, windows1252);
        const std::u16string text =
            windows1252 ? net::DecodeWindows1252(all) : net::DecodeAsciiQ(all);
        EXPECT_EQ(ours,
                  QtLiteral(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))))
            << (windows1252 ? "Windows-1252" : "ASCII");
    }
}

}  // namespace
