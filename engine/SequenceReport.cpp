// A sequence's verdicts as a JUnit XML report.
#include "engine/SequenceReport.h"

#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>

namespace engine {

namespace {

// Turns a run's verdicts into a JUnit XML report and saves it. JUnitReport counts and sums over
// all verdicts first, because the totals are attributes of the element that encloses the test
// cases, then writes one testcase per verdict. WriteJUnitReport builds those bytes and puts them
// in a file, giving back the error text.
QString Seconds(std::chrono::milliseconds time) {
    return QString::number(static_cast<double>(time.count()) / 1000.0, 'f', 3);
}

// XML 1.0 has no way to write most control characters: they are written as \xHH.
QString Clean(const QString& text) {
    QString out;
    for (const QChar c : text) {
        // A 0x02 becomes the four characters \x02, while tab, line feed and carriage return pass.
        // Markup characters are left to QXmlStreamWriter, which escapes them.
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

}  // namespace

QByteArray JUnitReport(const QString& suite, const std::vector<StepVerdict>& verdicts) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // A step not reached has passed false as well, so ran must be asked too, or it would count
    // both as a failure and as skipped.
    const auto failures = std::count_if(verdicts.begin(), verdicts.end(),
                                        [](const StepVerdict& v) { return v.ran && !v.passed; });
    const auto skipped = std::count_if(verdicts.begin(), verdicts.end(),
                                       [](const StepVerdict& v) { return !v.ran; });
    std::chrono::milliseconds total{0};
    for (const StepVerdict& verdict : verdicts) total += verdict.time;
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), Clean(suite));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(verdicts.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), Seconds(total));
    for (const StepVerdict& verdict : verdicts) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("name"), Clean(verdict.name));
        xml.writeAttribute(QStringLiteral("classname"), Clean(suite));
        xml.writeAttribute(QStringLiteral("time"), Seconds(verdict.time));
        if (!verdict.ran) {
            xml.writeEmptyElement(QStringLiteral("skipped"));
        } else if (!verdict.passed) {
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("message"), Clean(verdict.reason));
            xml.writeCharacters(Clean(verdict.reason));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    // Also closes testsuite and testsuites, which are still open.
    xml.writeEndDocument();
    return out;
}

QString WriteJUnitReport(const QString& path, const QString& suite,
                         const std::vector<StepVerdict>& verdicts) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    const QByteArray report = JUnitReport(suite, verdicts);
    // QSaveFile writes to a temporary file, and commit puts it in place of path. Returning before
    // that leaves an existing report as it was.
    if (file.write(report) != report.size() || !file.commit()) return file.errorString();
    return {};
}

}  // namespace engine
