#pragma once

// The command line's --format json: one JSON object per event.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/Event.h"

namespace cli {

// Appends the event's record and a line end to out; false (nothing appended)
// for events that have none. rttUs: an answer's round trip, in its record.
bool AppendJsonRecord(std::string& out, const engine::Event& event,
                      std::optional<std::int64_t> rttUs = std::nullopt);

// A record's "time": local time with milliseconds and the offset from UTC.
std::string JsonTime(std::chrono::system_clock::time_point when);

}  // namespace cli
