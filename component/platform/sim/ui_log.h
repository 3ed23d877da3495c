#pragma once
// What the user would have seen is recorded in the machine folder's "ui.log", one JSON object
// per line ({"event": ..., fields...}), so that tests and people can check it afterwards.

#include <string>
#include <utility>
#include <vector>

namespace platform::sim {

void RecordUiEvent(const std::string& event,
                   const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace platform::sim
