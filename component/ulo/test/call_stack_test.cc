/*
 * Tests stack capture and module lookup. The native API table offers only the back-trace walker,
 * and capture stops at kMostFramesKept frames. ReadModuleInfo gives a loaded module's name,
 * address range and debug id. ResolveModules turns frames into one record per module, sorted by
 * end address. An exception's description prints each frame as module!debugId!offset, or as a bare
 * hex address when no module holds it.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <regex>
#include <string>

#include "component/ulo/debug/call_stack.h"
#include "component/ulo/exception/exception.h"
#include "component/ulo/rtl/native_api.h"

namespace ulo::detail {
namespace {

// Copies by pointer and length, so the comparison does not rely on a terminating NUL.
std::string Text(const types::basic_string_t<char>& s) { return {s.data(), s.size()}; }

// Turns a function pointer into the 64-bit address form that frames and module lookups use.
std::uint64_t AddressOf(void (*function)()) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(function));
}

// Empty function whose only use is an address inside the test program's own module.
void LocalFunction() {}

TEST(NativeApi, OnlyTheStackWalkerHasAnEquivalent) {
  const NativeApiTable& table = GetNativeApiTable();
  EXPECT_NE(table.RtlCaptureStackBackTrace, nullptr);
  EXPECT_EQ(table.NtSetInformationFile, nullptr);
  EXPECT_EQ(table.RtlNtStatusToDosError, nullptr);
  EXPECT_EQ(table.NtSuspendProcess, nullptr);
  void* frames[4] = {};
  // The stack is deeper than four frames, so all four slots are filled and the last one is not
  // null.
  EXPECT_EQ(table.RtlCaptureStackBackTrace(0, 4, frames, nullptr), 4);
  EXPECT_NE(frames[3], nullptr);
}

// noinline and the barrier keep every level a separate frame, so depth 80 puts at least 80 frames
// above the capture.
[[gnu::noinline]] std::uint32_t CaptureAtDepth(int depth) {
  if (depth > 0) {
    const std::uint32_t count = CaptureAtDepth(depth - 1);
    asm volatile("" ::: "memory");  // keep the recursion a real call chain
    return count;
  }
  CallStack stack;
  CaptureCallStack(stack);
  return stack.frames.size();
}

TEST(CallStack, DeepStacksKeep62Frames) {
  // 80 recursive frames plus the harness frames exceed the cap, so the count equals the cap
  // exactly.
  EXPECT_EQ(CaptureAtDepth(80), kMostFramesKept);
}

TEST(CallStack, ModuleOfOwnCodeHasNameRangeAndBuildId) {
  const std::uint64_t address = AddressOf(&LocalFunction);
  ModuleInfo module;
  ASSERT_EQ(ReadModuleInfo(address, module), 0);
  EXPECT_EQ(Text(module.name), "ulo_test");
  EXPECT_LE(module.base, address);
  EXPECT_LT(address, module.base + module.size);
  // The trailing "?" lets an empty debug id match, as well as an uppercase GUID followed by ",0".
  const std::regex guid("([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12},0)?");
  EXPECT_TRUE(std::regex_match(Text(module.debugId), guid)) << Text(module.debugId);
}

TEST(CallStack, UnmappedAddressHasNoModule) {
  ModuleInfo module;
  EXPECT_EQ(ReadModuleInfo(0x10, module), ulo::result::kModuleNotFound);
}

TEST(CallStack, FramesOfOneModuleShareOneRecordAndListStaysSorted) {
  Dl_info libc{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&dladdr), &libc), 0);
  const std::uint64_t local = AddressOf(&LocalFunction);
  const std::uint64_t library = reinterpret_cast<std::uintptr_t>(&dladdr);
  CallStack stack;
  // The duplicate libc address, the second address in this module and the unmapped address must
  // add no records.
  for (std::uint64_t address : {local, library, local + 1, std::uint64_t{0x10}, library}) {
    stack.frames.push_back(address);
  }
  ResolveModules(stack);
  ASSERT_EQ(stack.modules.size(), 2u);
  // Records are kept ordered by end address.
  EXPECT_LT(stack.modules[0].end(), stack.modules[1].end());
  EXPECT_EQ(FindModule(stack.modules, local), FindModule(stack.modules, local + 1));
  EXPECT_NE(FindModule(stack.modules, library), nullptr);
  EXPECT_EQ(FindModule(stack.modules, 0x10), nullptr);
}

TEST(CallStack, DescriptionPrintsModuleOffsetOrBareAddress) {
  // The exception captures its own stack when it is built; clearing it lets the test supply known
  // frames.
  ResultCodeException e(ulo::result::kInvalidArgument, "f", 1);
  CallStack& stack = e.data()->callStack;
  stack.frames.clear();
  const std::uint64_t local = AddressOf(&LocalFunction);
  stack.frames.push_back(local);
  stack.frames.push_back(0x1234);
  // Nine copies fill indices 2 to 10, so both one-digit and two-digit indices are checked in their
  // two-column field.
  for (int i = 0; i < 9; ++i) stack.frames.push_back(0xdead0);
  ResolveModules(stack);
  // A module without a build-id: its frames print an empty debug id.
  ModuleInfo bare;
  bare.name.assign("bare.so", 7);
  bare.base = 0x1000;
  bare.size = 0x1000;
  // Added after resolution, so 0x1234 falls in [0x1000, 0x2000) and prints offset 0x234.
  stack.modules.insert(stack.modules.begin(), std::move(bare));
  const std::string description = e.what();
  ModuleInfo module;
  ASSERT_EQ(ReadModuleInfo(local, module), 0);
  char offset[32];
  std::snprintf(offset, sizeof(offset), "%llx", static_cast<unsigned long long>(local - module.base));
  const std::string expectedFirst =
      " 0# ulo_test!" + Text(module.debugId) + "!" + offset + "\n";
  EXPECT_NE(description.find("Call stack:\n" + expectedFirst), std::string::npos) << description;
  // 0x1234 - 0x1000 = 0x234, and the empty debug id leaves "!!". 0xdead0 is in no module and
  // prints bare.
  EXPECT_NE(description.find(" 1# bare.so!!234\n 2# dead0\n"), std::string::npos) << description;
  EXPECT_NE(description.find(" 9# dead0\n10# dead0\n"), std::string::npos) << description;
}

}  // namespace
}  // namespace ulo::detail
