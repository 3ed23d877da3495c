#pragma once
// Test support: a simulated machine of the default profile in a temporary host root, and a
// real tracer whose lines are kept in memory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"
#include "platform/machine.h"

namespace fde::system::testing {

// Keeps trace lines in memory (defined in system_test_fixture.cc, so that this header
// pulls in no file headers of the seam).
class MemoryCollector;
std::vector<std::string> CollectedLines(MemoryCollector* collector);
void ClearCollectedLines(MemoryCollector* collector);

// What follows the third tab of a line's prefix: "fde_pdk\t<function>(<line>)...".
inline std::string BodyOf(const std::string& line) {
  std::size_t at = 0;
  for (int tab = 0; tab < 3; ++tab) {
    at = line.find('\t', at);
    if (at == std::string::npos) return "<no prefix: " + line + ">";
    ++at;
  }
  return line.substr(at);
}

inline std::string LevelOf(const std::string& line) {
  const std::size_t first = line.find('\t');
  const std::size_t second = line.find('\t', first + 1);
  return line.substr(second + 1, 3);
}

// The body without the function's line number: "fde_pdk\tName(N)rest" -> "Name()rest".
inline std::string WithoutLineNumber(const std::string& body) {
  std::string text = body.rfind("fde_pdk\t", 0) == 0 ? body.substr(8) : body;
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return text;
  return text.substr(0, open + 1) + text.substr(close);
}

inline std::u16string U16(const ulo::types::wstring_t& text) { return std::u16string(text.data(), text.size()); }

class SystemTest : public ::testing::Test {
 protected:
  virtual platform::sim::Profile MachineProfile() const { return platform::sim::Profile::Windows10x64Uefi; }

  void SetUp() override;
  void TearDown() override;

  ulo::ITracer* tracer() const { return tracer_.get(); }
  std::vector<std::string> Lines() { return CollectedLines(collector_); }
  void ClearLines() { ClearCollectedLines(collector_); }
  // Bodies without line numbers, as "Name()rest".
  std::vector<std::string> Bodies() {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) out.push_back(WithoutLineNumber(BodyOf(line)));
    return out;
  }
  bool HasBody(const std::string& body) {
    const auto bodies = Bodies();
    return std::find(bodies.begin(), bodies.end(), body) != bodies.end();
  }
  // The level name of the first line whose body is `body`, or "" when there is none.
  std::string LevelOfBody(const std::string& body) {
    for (const std::string& line : Lines()) {
      if (WithoutLineNumber(BodyOf(line)) == body) return LevelOf(line);
    }
    return "";
  }
  std::string AllBodies() {
    std::string all;
    for (const auto& b : Bodies()) all += b + "\n";
    return all;
  }

  // The loaded description; the seam reads it on every call. Tests run on one thread, so
  // the lock of the machine is not held while they edit it.
  platform::sim::Description& Tree() { return platform::sim::AcquireMachine()->Tree(); }

  std::filesystem::path root_;

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  MemoryCollector* collector_ = nullptr;
};

}  // namespace fde::system::testing
