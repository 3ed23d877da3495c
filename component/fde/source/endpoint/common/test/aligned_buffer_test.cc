/*
 * Unit tests for the aligned buffer and the extent helpers, each using fresh objects with no
 * shared fixture. They check the alignment and zero fill of new storage, which calls are refused,
 * and what Reallocate and CopyFrom carry over. They also cover the factory functions'
 * out-parameter rules and extent validity, text form and byte-to-sector conversion.
 */
#include "endpoint/common/aligned_buffer.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "endpoint/common/extent.h"

namespace fde::streams {
namespace {

// True when the first n bytes are all zero; used to check zero fill.
bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(AlignedBuffer, AllocateAlignsZeroFillsAndRefusesMisuse) {
  AlignedBuffer buffer;
  EXPECT_EQ(buffer.Allocate(12, 0), ulo::result::kInvalidArgument);
  ASSERT_EQ(buffer.Allocate(12, 1000), 0);
  // Exponent 12 means the data address must be a multiple of 4096.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096, 0u);
  EXPECT_EQ(buffer.size(), 1000u);
  EXPECT_EQ(buffer.alignment(), 12);
  EXPECT_TRUE(AllZero(buffer.data(), 1000));
  // A second Allocate is refused while the buffer holds storage.
  EXPECT_EQ(buffer.Allocate(12, 10), ulo::result::kInvalidState);
}

TEST(AlignedBuffer, ReallocateKeepsOrDropsContents) {
  // Runs the same steps with and without keep_contents; only the first 512 bytes differ between
  // the two runs.
  for (const bool keep : {true, false}) {
    AlignedBuffer buffer;
    ASSERT_EQ(buffer.Allocate(9, 512), 0);
    std::memset(buffer.data(), 0xAB, 512);
    ASSERT_EQ(buffer.Reallocate(9, 1024, keep), 0);
    EXPECT_EQ(buffer.size(), 1024u);
    EXPECT_EQ(buffer.data()[0], keep ? 0xAB : 0);
    EXPECT_EQ(buffer.data()[511], keep ? 0xAB : 0);
    // Bytes past the old size are zero in both runs.
    EXPECT_TRUE(AllZero(buffer.data() + 512, 512));
  }
  AlignedBuffer buffer;
  // Argument checks come before anything else, even on a buffer that holds no storage.
  EXPECT_EQ(buffer.Reallocate(9, 0, true), ulo::result::kInvalidArgument);
}

TEST(AlignedBuffer, CopyFromTakesSizeAlignmentAndBytes) {
  AlignedBuffer source;
  ASSERT_EQ(source.Allocate(12, 100), 0);
  std::memset(source.data(), 0x3C, 100);
  AlignedBuffer copy;
  // The copy already holds storage, so CopyFrom must replace it rather than refuse, as Allocate
  // would.
  ASSERT_EQ(copy.Allocate(0, 7), 0);
  ASSERT_EQ(copy.CopyFrom(source), 0);
  EXPECT_EQ(copy.size(), 100u);
  EXPECT_EQ(copy.alignment(), 12);
  EXPECT_EQ(std::memcmp(copy.data(), source.data(), 100), 0);

  const AlignedBuffer empty;
  // An empty source is refused, and the copy keeps its 100 bytes.
  EXPECT_EQ(copy.CopyFrom(empty), ulo::result::kInvalidArgument);
  EXPECT_EQ(copy.size(), 100u);
}

TEST(AlignedBuffer, SharedConstructionAndCopies) {
  std::shared_ptr<IAlignedBuffer> buffer;
  ASSERT_EQ(ConstructAlignedBuffer(&buffer), 0);
  EXPECT_EQ(buffer->size(), 0u);
  const std::uint8_t bytes[] = {1, 2, 3};
  std::shared_ptr<IAlignedBuffer> made;
  EXPECT_EQ(MakeAlignedBuffer({}, 4, &made), ulo::result::kInvalidArgument);
  // Failure leaves the out pointer null.
  EXPECT_FALSE(made);
  ASSERT_EQ(MakeAlignedBuffer(bytes, 4, &made), 0);
  EXPECT_EQ(MakeBufferView(*made).size(), 3u);
  EXPECT_EQ(made->data()[2], 3);
}

TEST(Extent, ValidityTextAndSectorConversion) {
  EXPECT_TRUE((Extent{~std::uint64_t{0}, 0}.IsValid()));
  // ~0 + 1 wraps to 0, which is below the offset, so the extent is invalid; with length 0 nothing
  // wraps.
  EXPECT_FALSE((Extent{~std::uint64_t{0}, 1}.IsValid()));
  const ExtentText text(Extent{1000, 4096});
  // 1000 is 0x3E8 and 4096 is 0x1000, each padded to 16 digits.
  EXPECT_EQ(std::string(text.data(), text.size()), "{0x00000000000003E8:0x0000000000001000}");

  Extent sectors{7, 7};
  // 1000 is not a multiple of 512, so sectors keeps {7, 7}.
  EXPECT_EQ(ToSectorExtent(Extent{1000, 4096}, 512, &sectors), ulo::result::kInvalidArgument);
  EXPECT_EQ(sectors, (Extent{7, 7}));
  EXPECT_EQ(ToSectorExtent(Extent{1024, 4096}, 512, &sectors), 0);
  // 1024 / 512 = 2 and 4096 / 512 = 8.
  EXPECT_EQ(sectors, (Extent{2, 8}));
  // A zero sector size is refused before any division.
  EXPECT_EQ(ToSectorExtent(Extent{0, 0}, 0, &sectors), ulo::result::kInvalidArgument);
}

}  // namespace
}  // namespace fde::streams
