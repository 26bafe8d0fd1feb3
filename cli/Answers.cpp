// Which request each answer answers, and the counts and round trips a wait ends with.
#include "cli/Answers.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "cli/JsonRecords.h"

namespace cli {

// Sorts a copy, so the summary itself keeps the round trips in the order they arrived. For 400,
// 210, 250 and 300 the sorted copy is 210, 250, 300, 400 and half is 2, so the median is (250 +
// 300) / 2 = 275. The division is between integers and drops a half microsecond.
std::optional<WaitSummary::Spread> WaitSummary::RoundTrips() const {
    // Must come first: front(), back() and the index half - 1 all need at least one element.
    if (roundTripsUs.empty()) return std::nullopt;
    std::vector<std::int64_t> sorted = roundTripsUs;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t half = sorted.size() / 2;
    const std::int64_t median =
        sorted.size() % 2 != 0 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
    return Spread{sorted.front(), median, sorted.back()};
}

// From here on answers are measured against this request, even a late one to the request before
// it. Clearing the flag lets this request be counted as answered once.
void RequestAnswers::Sent(Clock::time_point when) {
    latest_ = when;
    latestAnswered_ = false;
    ++summary_.sent;
}

std::optional<std::int64_t> RequestAnswers::Answer(Clock::time_point when, bool counts) {
    if (!latest_) return std::nullopt;
    // Both stamps come from the log's one clock, in the log's order.
    const std::int64_t us = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(when - *latest_).count());
    if (counts) {
        summary_.roundTripsUs.push_back(us);
        // Two counting answers to one request add two round trips but raise answered only once.
        if (!latestAnswered_) {
            latestAnswered_ = true;
            ++summary_.answered;
        }
    }
    return us;
}

void AppendSummaryRecord(std::string& out, const WaitSummary& summary,
                         std::chrono::system_clock::time_point when) {
    QJsonObject object;
    object.insert(QStringLiteral("type"), QStringLiteral("summary"));
    object.insert(QStringLiteral("time"), QString::fromStdString(JsonTime(when)));
    object.insert(QStringLiteral("sent"), static_cast<qint64>(summary.sent));
    object.insert(QStringLiteral("answered"), static_cast<qint64>(summary.answered));
    // Cannot wrap below zero: answered goes up at most once after each Sent.
    object.insert(QStringLiteral("lost"), static_cast<qint64>(summary.sent - summary.answered));
    // The key is written either way, with null when no answer counted.
    if (const auto spread = summary.RoundTrips())
        object.insert(QStringLiteral("rtt_us"),
                      QJsonObject{{QStringLiteral("min"), qint64(spread->min)},
                                  {QStringLiteral("median"), qint64(spread->median)},
                                  {QStringLiteral("max"), qint64(spread->max)}});
    else
        object.insert(QStringLiteral("rtt_us"), QJsonValue::Null);
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    out.append(json.constData(), static_cast<std::size_t>(json.size()));
    out += '\n';
}

QString SummaryLine(const WaitSummary& summary) {
    QString line = QStringLiteral("sent %1, answered %2").arg(summary.sent).arg(summary.answered);
    if (const auto spread = summary.RoundTrips()) {
        const auto ms = [](std::int64_t us) { return QString::number(us / 1000.0, 'f', 2); };
        line += QStringLiteral(", round trip min %1 ms, median %2 ms, max %3 ms")
                    .arg(ms(spread->min), ms(spread->median), ms(spread->max));
    }
    return line;
}

}  // namespace cli
