/*
 * Records a UI event as one compact JSON object in the machine's UI log; nothing is written when
 * no machine can be acquired.
 */
#include "sim/ui_log.h"

#include "platform/machine.h"
#include "sim/text.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace platform::sim {

void RecordUiEvent(const std::string& event,
                   const std::vector<std::pair<std::string, std::string>>& fields) {
  auto machine = AcquireMachine();
  if (!machine) return;
  Tree line;
  PutText(line, "event", event);
  // PutText reuses an existing child, so a field named "event" or a repeated key overwrites the
  // earlier value.
  for (const auto& [key, value] : fields) PutText(line, key, value);
  std::ostringstream out;
  boost::property_tree::write_json(out, line, false);
  std::string text = out.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  machine->AppendLog(kUiLogFileName, text);
}

}  // namespace platform::sim
