// Only a failed allocation caught by a loader operation is out of memory; any other
// exception is an unspecified failure, and an operation's END carries the code either way.

#include "boot/uefi/caught_exception.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "streams/test_support/capturing_tracer.h"

namespace fde::boot::uefi {
namespace {

// One thrown value, the result code FailCaughtException must give for it, and the message text its
// trace must contain.
struct Case {
  const char* name;
  std::function<void()> raise;
  ulo::ResultCode code;
  const char* message;
};

// Runs `raise` inside a traced Operation, whose END line the test reads back; on no exception it
// returns op.Return(0).
ulo::ResultCode RunOperation(const std::function<void()>& raise) noexcept {
  ulo::trace::Operation op("fde::boot::uefi::test::Caught");
  try {
    raise();
    return op.Return(0);
  } catch (...) {
    return FailCaughtException(op);
  }
}

// The same run inside a Function scope, to cover the other FailCaughtException overload; only its
// message is checked.
ulo::ResultCode RunFunction(const std::function<void()>& raise) noexcept {
  const ulo::trace::Function fn("fde::boot::uefi::test::Caught");
  try {
    raise();
    return 0;
  } catch (...) {
    return FailCaughtException(fn);
  }
}

TEST(CaughtExceptionTest, OnlyAFailedAllocationIsOutOfMemory) {
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, ulo::result::kOutOfMemory, "Out of memory"},
      {"runtime_error", [] { throw std::runtime_error("boom"); }, ulo::result::kUnspecifiedError,
       "Unexpected exception"},
      {"length_error", [] { throw std::length_error("too long"); }, ulo::result::kUnspecifiedError,
       "Unexpected exception"},
      {"int", [] { throw 7; }, ulo::result::kUnspecifiedError, "Unexpected exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tracer per case, so Contains sees only this case's lines.
    streams::test::CapturingTracer tracer;
    EXPECT_EQ(RunOperation(c.raise), c.code);
    EXPECT_TRUE(tracer.Contains(std::string("code, message: ") + c.message));
    char end[32];
    // "END: " plus the code as eight uppercase hex digits is 15 characters, which fits the 32-byte
    // buffer.
    std::snprintf(end, sizeof end, "END: 0x%08X", static_cast<unsigned>(c.code));
    EXPECT_TRUE(tracer.Contains(end)) << "the operation's END carries the failure";
    // Cleared so that the Function run cannot pass on the Operation run's message.
    tracer.Clear();
    EXPECT_EQ(RunFunction(c.raise), c.code);
    EXPECT_TRUE(tracer.Contains(std::string("code, message: ") + c.message));
  }
}

}  // namespace
}  // namespace fde::boot::uefi
