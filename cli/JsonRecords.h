#pragma once

// The command line's --format json: one JSON object per event.

#include <string>

#include "engine/Event.h"

namespace cli {

// Appends the event's record and a line end to out; false (nothing appended)
// for events that have none.
bool AppendJsonRecord(std::string& out, const engine::Event& event);

}  // namespace cli
