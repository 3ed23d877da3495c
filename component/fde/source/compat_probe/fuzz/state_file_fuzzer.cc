// Arbitrary bytes as the state file. The JSON layer parses them; whatever it accepts must
// write and parse again to the same tree. The same bytes are then loaded as the file in a
// temporary program folder by State::Load, which refuses what it cannot use. Any crash,
// sanitizer report or tree that changes on its way through the writer is a finding.
//
// Speed: 150 to 240 inputs a second on one core: every input is written as a file, then
// loaded, saved and loaded again through the platform's file calls.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>

#include "compat_probe/source/state.h"
#include "compat_probe/source/state_json.h"
#include "platform/path_resolver.h"

namespace {

std::filesystem::path g_folder;

void RoundTrip(const std::string& bytes) {
  compat_probe::StateTree tree;
  try {
    compat_probe::ReadStateJson(bytes, tree);
  } catch (const boost::property_tree::json_parser_error&) {
    return;
  }
  // A document that is a single value parses to a root with a value, which the writer
  // refuses; the state never holds such a tree, as its loader takes only members.
  if (!tree.data().empty()) return;
  std::string written;
  try {
    written = compat_probe::WriteStateJson(tree);
  } catch (const boost::property_tree::json_parser_error&) {
    // A tree that JSON cannot hold (a node with a value and members) cannot come from JSON.
    std::abort();
  }
  compat_probe::StateTree reread;
  compat_probe::ReadStateJson(written, reread);  // a throw here is a finding too
  if (reread != tree) std::abort();
  if (compat_probe::WriteStateJson(reread) != written) std::abort();
}

void Load(const std::string& bytes) {
  {
    std::ofstream file(g_folder / "compat_probe.state", std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  State state(u"compat_probe.state");
  if (state.Load() < 0) return;
  // Whatever loaded saves and loads again.
  if (state.Save() < 0) std::abort();
  State again(u"compat_probe.state");
  if (again.Load() < 0) std::abort();
  if (again.prebootTestsState != state.prebootTestsState || again.defragStartType != state.defragStartType) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = std::filesystem::temp_directory_path() / ("state_file_fuzzer." + std::to_string(::getpid()));
  std::filesystem::create_directories(g_folder);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
  });
  if (!platform::SetHostRoot(g_folder.string())) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  RoundTrip(bytes);
  Load(bytes);
  return 0;
}
