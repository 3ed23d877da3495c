// The module a Library holds across loads, with the platform loader steered through link-time
// wrappers (see the ulo CMakeLists): a load that fails without any last error is something the
// host loader never does, yet the owner must not lose track of what it held.
#include <gtest/gtest.h>

#include <vector>

#include "component/ulo/rtl/library.h"
#include "platform/error.h"
#include "platform/library.h"

platform::HMODULE RealLoadLibraryW(const char16_t* file_name) asm("__real__ZN8platform12LoadLibraryWEPKDs");
bool RealFreeLibrary(platform::HMODULE module) asm("__real__ZN8platform11FreeLibraryEPv");
platform::HMODULE WrappedLoadLibraryW(const char16_t* file_name) asm("__wrap__ZN8platform12LoadLibraryWEPKDs");
bool WrappedFreeLibrary(platform::HMODULE module) asm("__wrap__ZN8platform11FreeLibraryEPv");

namespace {

// When steering, each load answers the next scripted handle (null: failure without an error)
// and every free is recorded; otherwise both calls go to the platform.
struct LoaderScript {
  bool steering = false;
  std::vector<platform::HMODULE> answers;
  std::vector<platform::HMODULE> freed;
};
LoaderScript& Script() {
  static LoaderScript script;
  return script;
}

}  // namespace

platform::HMODULE WrappedLoadLibraryW(const char16_t* file_name) {
  LoaderScript& script = Script();
  if (!script.steering || script.answers.empty()) return RealLoadLibraryW(file_name);
  const platform::HMODULE answer = script.answers.front();
  script.answers.erase(script.answers.begin());
  platform::SetLastError(platform::ERROR_SUCCESS);
  return answer;
}

bool WrappedFreeLibrary(platform::HMODULE module) {
  LoaderScript& script = Script();
  if (!script.steering) return RealFreeLibrary(module);
  script.freed.push_back(module);
  return true;
}

namespace ulo {
namespace {

class LibraryLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { Script() = LoaderScript{true, {}, {}}; }
  void TearDown() override { Script() = LoaderScript{}; }
};

const auto kFirst = reinterpret_cast<platform::HMODULE>(0x1000);
const auto kSecond = reinterpret_cast<platform::HMODULE>(0x2000);

TEST_F(LibraryLoadTest, EveryModuleHeldIsFreedExactlyOnce) {
  struct Case {
    const char* name;
    std::vector<platform::HMODULE> answers;  // one per load, in order
    std::vector<platform::HMODULE> freed_before_destruction;
  };
  const std::vector<Case> cases = {
      {"a second load replaces the first", {kFirst, kSecond}, {kFirst}},
      {"a load failing without an error lets the held module go", {kFirst, nullptr}, {kFirst}},
      {"a failing first load holds nothing", {nullptr}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script().answers = c.answers;
    Script().freed.clear();
    {
      Library library;
      for (std::size_t i = 0; i < c.answers.size(); ++i) EXPECT_EQ(library.Load(u"steered.dll"), 0u);
      EXPECT_EQ(Script().freed, c.freed_before_destruction);
      EXPECT_EQ(static_cast<bool>(library), c.answers.back() != nullptr);
    }
    std::vector<platform::HMODULE> all_freed = c.freed_before_destruction;
    if (c.answers.back() != nullptr) all_freed.push_back(c.answers.back());
    EXPECT_EQ(Script().freed, all_freed);
  }
}

}  // namespace
}  // namespace ulo
