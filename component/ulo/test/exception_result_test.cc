#include "component/ulo/util/trace/exception_result.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "trace_capture.h"

namespace ulo {
namespace {

using ExceptionResultTest = testing::CaptureTracerTest;

// The record is headed like a failed-call line of the operation, with the line of the
// catch-all's call; a long qualified name is kept whole.
TEST_F(ExceptionResultTest, HeadsTheRecordWithTheWholeNameAndTheCallLine) {
  const std::string name = "fde::system::" + std::string(300, 'n') + "::Operation";
  const trace::Function fn(name, tracer_.get());
  std::uint32_t line = 0;
  ResultCode rc = 0;
  try {
    throw std::invalid_argument("bad value");
  } catch (...) {
    line = __LINE__ + 1;
    rc = trace::ResultFromExceptionInFlight(fn);
  }
  EXPECT_EQ(static_cast<std::uint32_t>(rc), 0x80000046u);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(testing::LevelOf(lines[0]), "ERR");
  EXPECT_EQ(testing::BodyOf(lines[0]), "fde_pdk\t" + name + "(" + std::to_string(line) + ") returned bad value");
}

}  // namespace
}  // namespace ulo
