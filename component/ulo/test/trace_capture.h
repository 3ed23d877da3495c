/*
 * Shared fixtures for the tracer tests. MemoryCollector takes each formatted line from the tracer
 * and stores it under a mutex, and Lines() hands out a copy. BodyOf and LevelOf cut a stored line
 * at its tabs. TempMachineTest builds and tears down the temporary root with a loaded machine.
 * CaptureTracerTest builds on it and wires a new tracer to a MemoryCollector.
 */
#pragma once
// Test support: a real tracer (malloc allocator, line formatter) whose sink keeps the
// lines in memory, over a temporary host root with a loaded simulated machine (the line
// prefix needs the machine's time zone; without one it answers UTC).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "component/ulo/rtl/malloc_allocator.h"
#include "component/ulo/rtl/object_body.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/util/test/tracer.h"
#include "platform/machine.h"
#include "platform/path_resolver.h"

namespace ulo::testing {

class MemoryCollector final : public SingleInterfaceObject<ITraceCollector> {
 public:
  // Called by the tracer for each finished line. The lock lets several threads write at once, and
  // 0 is returned for every line.
  std::int32_t Write(const char* line, std::uint32_t size) noexcept override {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.emplace_back(line, size);
    return 0;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Returns a copy taken under the lock, so callers can read it while writers go on.
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The body of a line: what follows the third tab of the prefix.
inline std::string BodyOf(const std::string& line) {
  std::size_t at = 0;
  for (int tab = 0; tab < 3; ++tab) {
    at = line.find('\t', at);
    // A line with fewer than three tabs gives a marker holding the whole line, so a test failure
    // shows what was written.
    if (at == std::string::npos) return "<no prefix: " + line + ">";
    ++at;
  }
  return line.substr(at);
}

inline std::string LevelOf(const std::string& line) {
  const std::size_t first = line.find('\t');
  const std::size_t second = line.find('\t', first + 1);
  // Takes the three characters after the second tab, which is where the level name sits in a
  // prefixed line.
  return line.substr(second + 1, 3);
}

class TempMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which gives each test its own new directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "ulo-tracer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_TRUE(platform::SetHostRoot(root_.string()));
    std::filesystem::create_directories(root_ / "machine");
    // An empty JSON description is enough for LoadMachine, which returns an empty string on
    // success.
    std::ofstream(root_ / "machine" / platform::sim::kDescriptionFileName) << "{}\n";
    ASSERT_EQ(platform::sim::LoadMachine(root_ / "machine"), "");
  }
  void TearDown() override {
    // Undoes SetUp in reverse order: the machine selection, then the host root, then the
    // directory. Errors from remove_all are ignored.
    platform::sim::ResetMachineSelection();
    platform::SetHostRoot("/");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path root_;
};

class CaptureTracerTest : public TempMachineTest {
 protected:
  void SetUp() override {
    TempMachineTest::SetUp();
    ITracer* raw = nullptr;
    ASSERT_EQ(test::Tracer::Create(&raw), 0);
    tracer_ = InterfaceRef<ITracer>::Adopt(raw);
    // The configuration interface is reached through test::Tracer directly rather than by a query.
    auto* config = static_cast<test::Tracer*>(raw)->AsSecond();
    auto allocator = InterfaceRef<IAllocator>::Adopt(MallocAllocator::Create());
    config->SetAllocator(allocator.get());
    config->SetFormatter(InterfaceRef<ITraceFormatter>::Adopt(new test::TraceLineFormatter()).get());
    collector_ = new MemoryCollector();
    config->SetCollector(collector_);
    // The reference from new is dropped here. collector_ stays a borrowed pointer that is valid
    // while the tracer holds the collector.
    collector_->Release();  // the tracer holds it now
    // 800 lets through every level up to and including 800.
    config->SetLevel(800);
  }
  void TearDown() override {
    // The tracer is released before the base class resets the machine and removes the root.
    tracer_.reset();
    TempMachineTest::TearDown();
  }

  void SetLevel(TraceLevel level) { static_cast<test::Tracer*>(tracer_.get())->SetLevel(level); }
  std::vector<std::string> Lines() { return collector_->Lines(); }
  std::vector<std::string> Bodies() {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) out.push_back(BodyOf(line));
    return out;
  }

  InterfaceRef<ITracer> tracer_;
  MemoryCollector* collector_ = nullptr;
};

}  // namespace ulo::testing
