// The JUnit report: what a CI system reads from it, whatever the names hold.
#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "engine/SequenceReport.h"

namespace {

// Builds a verdict in one expression, so that a test can list its steps inline. The reason stays
// empty unless one is given.
engine::StepVerdict Verdict(const QString& name, bool ran, bool passed, int ms,
                            const QString& reason = {}) {
    engine::StepVerdict verdict;
    verdict.name = name;
    verdict.ran = ran;
    verdict.passed = passed;
    verdict.time = std::chrono::milliseconds(ms);
    verdict.reason = reason;
    return verdict;
}

struct Case {
    QString name, time, failure;
    bool skipped = false;
};

// The testcases as a reader of the XML sees them.
std::vector<Case> ReadBack(const QByteArray& xml, QString& suite) {
    // Reads until the end of the document or the first XML error, since atEnd is true for both;
    // the hasError check after the loop tells them apart.
    std::vector<Case> cases;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        if (reader.name() == QLatin1String("testsuite"))
            suite = reader.attributes().value(QLatin1String("name")).toString();
        if (reader.name() == QLatin1String("testcase"))
            cases.push_back({reader.attributes().value(QLatin1String("name")).toString(),
                             reader.attributes().value(QLatin1String("time")).toString(),
                             {}});
        // A failure or skipped element is credited to the testcase read last, which relies on it
        // standing inside that testcase.
        if (reader.name() == QLatin1String("failure"))
            cases.back().failure = reader.readElementText();
        if (reader.name() == QLatin1String("skipped")) cases.back().skipped = true;
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return cases;
}

TEST(SequenceReport, OneTestcasePerStepWithTimeFailureAndSkip) {
    // One step passed, one failed and one was never run, the three outcomes the report has to tell
    // apart.
    const QByteArray xml =
        engine::JUnitReport(QStringLiteral("plan.seq"),
                            {Verdict(QStringLiteral("ping"), true, true, 12),
                             Verdict(QStringLiteral("order"), true, false, 1500,
                                     QStringLiteral("no answer matched ^OK within 1000 ms")),
                             Verdict(QStringLiteral("later"), false, false, 0)});
    QString suite;
    const std::vector<Case> cases = ReadBack(xml, suite);
    EXPECT_EQ(suite, QStringLiteral("plan.seq"));
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(cases[0].name, QStringLiteral("ping"));
    // Times are in seconds with three decimals: 12 ms is 0.012 and 1500 ms is 1.500.
    EXPECT_EQ(cases[0].time, QStringLiteral("0.012"));
    EXPECT_TRUE(cases[0].failure.isEmpty());
    EXPECT_EQ(cases[1].time, QStringLiteral("1.500"));
    EXPECT_EQ(cases[1].failure, QStringLiteral("no answer matched ^OK within 1000 ms"));
    // The step that did not run has passed set to false as well, yet it counts as skipped: the
    // totals are three tests and one failure.
    EXPECT_TRUE(cases[2].skipped);
    EXPECT_TRUE(xml.contains("tests=\"3\" failures=\"1\""));
}

// Markup, quotes and control characters in names and reasons stay text and
// the document stays well-formed.
TEST(SequenceReport, EscapesEverything) {
    // XML 1.0 has no way to hold U+0001, not even as a character reference, so the report must
    // spell it out as the four characters \x01. The markup characters, in contrast, come back
    // unchanged.
    const QString name = QStringLiteral("<a & \"b\">\x01");
    const QByteArray xml = engine::JUnitReport(
        name, {Verdict(name, true, false, 1, QStringLiteral("]]> <x/> \x1b[0m"))});
    QString suite;
    const std::vector<Case> cases = ReadBack(xml, suite);
    EXPECT_EQ(suite, QStringLiteral("<a & \"b\">\\x01"));
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0].name, suite);
    EXPECT_EQ(cases[0].failure, QStringLiteral("]]> <x/> \\x1b[0m"));
}

TEST(SequenceReport, AFolderThatIsMissingIsSaid) {
    // A failed write is told by the returned text, which is then not empty, and not by an
    // exception.
    EXPECT_FALSE(engine::WriteJUnitReport(QStringLiteral("/nonexistent-dir/report.xml"),
                                          QStringLiteral("s"), {})
                     .isEmpty());
}

}  // namespace
