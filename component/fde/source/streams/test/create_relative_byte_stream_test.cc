/*
 * Checks that CreateRelativeByteStream gives a byte window over a memory disk. Writes through it
 * land only inside the window. A refused extent returns kInvalidArgument, leaves the output
 * pointer as it was and traces the reason.
 */
#include "streams/create_relative_byte_stream.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::streams {
namespace {

TEST(CreateRelativeByteStream, WindowsTheDiskInBytes) {
  test::CapturingTracer tracer;
  auto disk = std::make_shared<test::MemorySectorStream>(16);
  std::shared_ptr<IByteStream> window;
  // The window starts at byte 700 and covers bytes 700 through 1699 of the disk.
  ASSERT_EQ(CreateRelativeByteStream(disk, Extent{700, 1000}, &window), 0);
  EXPECT_EQ(window->GetSize(), 1000u);
  const std::vector<std::uint8_t> data(1000, 0x3E);
  // Writing the whole window must change only disk bytes 700 through 1699; the bytes just outside
  // stay 0.
  ASSERT_EQ(window->Write(0, 1000, data.data()), 0);
  EXPECT_EQ(disk->bytes()[699], 0);
  EXPECT_EQ(disk->bytes()[700], 0x3E);
  EXPECT_EQ(disk->bytes()[1699], 0x3E);
  EXPECT_EQ(disk->bytes()[1700], 0);
  EXPECT_EQ(window->SetSize(1), ulo::result::kNotSupported);

  std::shared_ptr<IByteStream> untouched = window;
  // The extent is refused by the window's SetRange, as the trace shows, and untouched still holds
  // the earlier window.
  EXPECT_EQ(CreateRelativeByteStream(disk, Extent{8000, 200}, &untouched), ulo::result::kInvalidArgument);
  EXPECT_EQ(untouched, window);
  EXPECT_TRUE(tracer.Contains("Failed to set range for relative stream"));
  // An all-ones offset plus 2 wraps around, so it is caught as an overflow.
  EXPECT_EQ(CreateRelativeByteStream(disk, Extent{~std::uint64_t{0}, 2}, &untouched), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("relativeExtent.offset + relativeExtent.length overflow."));
}

}  // namespace
}  // namespace fde::streams
