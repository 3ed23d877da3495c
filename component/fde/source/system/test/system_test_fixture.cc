/*
 * Implements SystemTest's SetUp and TearDown and the MemoryCollector that keeps trace lines in
 * memory. SetUp makes a unique temporary root and points the platform's host root at it. It then
 * creates and loads a machine of MachineProfile() under root_/machine, resets the process token,
 * and builds a test tracer from a malloc allocator, the line formatter, the collector and level
 * 800. TearDown undoes this in reverse: first the tracer, then the token, the machine selection
 * and the host root, and finally the directory.
 */
#include "system_test_fixture.h"

#include "component/ulo/rtl/malloc_allocator.h"
#include "component/ulo/rtl/object_body.h"
#include "component/ulo/util/test/tracer.h"
#include "platform/path_resolver.h"
#include "platform/security.h"

namespace fde::system::testing {

// The mutex guards lines_ because trace lines can arrive from other threads, for example the
// subsystem's logging thread.
class MemoryCollector final : public ulo::SingleInterfaceObject<ulo::ITraceCollector> {
 public:
  std::int32_t Write(const char* line, std::uint32_t size) noexcept override {
    std::lock_guard<std::mutex> hold(mutex_);
    // Each line is stored as exactly size bytes from line.
    lines_.emplace_back(line, size);
    return 0;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Returns a copy, so callers can iterate without holding the lock while new lines arrive.
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::vector<std::string> CollectedLines(MemoryCollector* collector) { return collector->Lines(); }
void ClearCollectedLines(MemoryCollector* collector) { collector->Clear(); }

void SystemTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fde-system-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, which is why the writable pattern.data() is
  // passed.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  ASSERT_TRUE(platform::SetHostRoot(root_.string()));
  ASSERT_EQ(platform::sim::CreateDefaultMachine(root_ / "machine", MachineProfile()), "");
  ASSERT_EQ(platform::sim::LoadMachine(root_ / "machine"), "");
  platform::sim::ResetProcessToken();

  ulo::ITracer* raw = nullptr;
  ASSERT_EQ(ulo::test::Tracer::Create(&raw), 0);
  tracer_ = ulo::InterfaceRef<ulo::ITracer>::Adopt(raw);
  // AsSecond gives the configuration face of the same tracer. The allocator, formatter and
  // collector are set through it before the level.
  auto* config = static_cast<ulo::test::Tracer*>(raw)->AsSecond();
  auto allocator = ulo::InterfaceRef<ulo::IAllocator>::Adopt(ulo::MallocAllocator::Create());
  config->SetAllocator(allocator.get());
  config->SetFormatter(ulo::InterfaceRef<ulo::ITraceFormatter>::Adopt(new ulo::test::TraceLineFormatter()).get());
  collector_ = new MemoryCollector();
  config->SetCollector(collector_);
  // After Release, collector_ is a raw pointer that stays usable only while the tracer holds it.
  // TearDown resets tracer_ first, so Lines() must not be called after TearDown.
  collector_->Release();  // the tracer holds it now
  config->SetLevel(800);
}

void SystemTest::TearDown() {
  tracer_.reset();
  platform::sim::ResetProcessToken();
  platform::sim::ResetMachineSelection();
  platform::SetHostRoot("/");
  std::error_code ignored;
  // Errors from removing the root are dropped, so a leftover directory does not fail the test.
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace fde::system::testing
