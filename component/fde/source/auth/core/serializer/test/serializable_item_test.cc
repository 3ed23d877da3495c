// One item: its wire form, the reader's refusals of short, misframed and overlong input, and
// the 32-bit size rule of the writer.

#include "auth/core/serializer/item/serializable_item.h"

#include <gtest/gtest.h>

#include "serializer_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::core::test {
namespace {

// The output starts with 20 unrelated bytes, so equality with the golden shows Save replaces the
// output; a second save must give the same bytes.
TEST(SerializableItemTest, SavesTheGoldenFormsAndLoadsThemBack) {
  const struct {
    Bytes name;
    Bytes data;
    const char* golden;
  } cases[] = {
      {Name("a"), Hex("01 02"), "item_a.bin"},
      {{}, {}, "empty_item.bin"},
  };
  for (const auto& c : cases) {
    const SerializableItem item = MakeItem(c.name, c.data);
    ByteVector saved = Vec(Hex("DE AD BE EF DE AD BE EF DE AD BE EF DE AD BE EF DE AD BE EF"));
    ASSERT_EQ(item.Save(saved), 0);
    EXPECT_EQ(ToStd(saved), ReadGolden(c.golden));
    ByteVector again;
    ASSERT_EQ(item.Save(again), 0);
    EXPECT_EQ(ToStd(again), ToStd(saved));

    // Load overwrites a filled item and counts every byte it read: 18 for "a" with two data bytes,
    // 14 for the empty item, the minimum of 2+4+2+4+2.
    SerializableItem loaded = MakeItem(Name("old"), Hex("09 09 09"));
    std::uint32_t consumed = 0;
    ASSERT_EQ(loaded.Load(ViewOf(saved), consumed), 0);
    EXPECT_EQ(consumed, saved.size());
    EXPECT_EQ(ToStd(loaded.name()), c.name);
    EXPECT_EQ(ToStd(loaded.data()), c.data);
  }
  // The wire form is AA AA, the name size in 4 big-endian bytes, the name, BB BB, the data size
  // likewise, the data, then CC CC.
  EXPECT_EQ(ReadGolden("item_a.bin"), Hex("AA AA 00 00 00 02 61 00 BB BB 00 00 00 02 01 02 CC CC"));
  EXPECT_EQ(ReadGolden("empty_item.bin"), Hex("AA AA 00 00 00 00 BB BB 00 00 00 00 CC CC"));
}

// The three bytes after the footer begin like a new header, yet Load stops at the footer and
// reports 18.
TEST(SerializableItemTest, BytesAfterTheFooterAreNeitherReadNorCounted) {
  const Bytes input = Concat({ReadGolden("item_a.bin"), Hex("AA AA 00")});
  SerializableItem item;
  std::uint32_t consumed = 0;
  ASSERT_EQ(item.Load(View(input), consumed), 0);
  EXPECT_EQ(consumed, 18u);
}

// The name starts at offset 6 and the data at 12, so a name size of 0x10 ends at 22 of 14 bytes.
// 12 + 0xFFFFFFF4 is 2^32 and wraps, while 12 + 0xFFFFFFF3 fits in 32 bits and fails only the
// range check.
TEST(SerializableItemTest, RefusesBadInputAndKeepsItemAndCount) {
  const struct {
    const char* what;
    Bytes input;
    ulo::ResultCode rc;
    const char* line;
  } cases[] = {
      {"empty", {}, ulo::result::kInvalidSize, "Invalid size! Minimal size:14, actual size:0."},
      {"13 bytes", Hex("AA AA 00 00 00 00 BB BB 00 00 00 00 CC"), ulo::result::kInvalidSize,
       "Invalid size! Minimal size:14, actual size:13."},
      {"header", Hex("AA AB 00 00 00 00 BB BB 00 00 00 00 CC CC"), ulo::result::kInvalidSignature, "Invalid signature"},
      {"delimiter", Hex("AA AA 00 00 00 00 BB CC 00 00 00 00 CC CC"), ulo::result::kInvalidSignature, "Invalid signature"},
      {"footer", Hex("AA AA 00 00 00 00 BB BB 00 00 00 00 CC BB"), ulo::result::kInvalidSignature, "Invalid signature"},
      {"footer byte-swapped signature", Hex("AA AA 00 00 00 00 BB BB 00 00 00 00 BB BB"), ulo::result::kInvalidSignature,
       "Invalid signature"},
      {"name past the end", Hex("AA AA 00 00 00 10 BB BB 00 00 00 00 CC CC"), ulo::result::kInvalidArgument,
       "Invalid range! Size:14, offset:6, end:22"},
      {"data past the end", Hex("AA AA 00 00 00 00 BB BB 00 00 00 03 CC CC"), ulo::result::kInvalidArgument,
       "Invalid range! Size:14, offset:12, end:15"},
      {"name of 4 GiB - 1 wraps", Hex("AA AA FF FF FF FF BB BB 00 00 00 00 CC CC"), ulo::result::kInvalidArgument,
       "Result overflow for 6 + 4294967295"},
      {"data of 4 GiB - 1 wraps", Hex("AA AA 00 00 00 00 BB BB FF FF FF FF CC CC"), ulo::result::kInvalidArgument,
       "Result overflow for 12 + 4294967295"},
      {"data just past a wrap", Hex("AA AA 00 00 00 00 BB BB FF FF FF F4 CC CC"), ulo::result::kInvalidArgument,
       "Result overflow for 12 + 4294967284"},
      {"data ending at 4 GiB - 1", Hex("AA AA 00 00 00 00 BB BB FF FF FF F3 CC CC"), ulo::result::kInvalidArgument,
       "Invalid range! Size:14, offset:12, end:4294967295"},
      {"footer missing after data", Hex("AA AA 00 00 00 00 BB BB 00 00 00 02 CC CC"), ulo::result::kInvalidArgument,
       "Invalid range! Size:14, offset:14, end:16"},
  };
  // A refusal must leave the item and the count as the caller had them.
  for (const auto& c : cases) {
    streams::test::CapturingTracer tracer;
    SerializableItem item = MakeItem(Name("kept"), Hex("01"));
    std::uint32_t consumed = 77;
    EXPECT_EQ(item.Load(View(c.input), consumed), c.rc) << c.what;
    EXPECT_EQ(consumed, 77u) << c.what;
    EXPECT_EQ(ToStd(item.name()), Name("kept")) << c.what;
    EXPECT_EQ(ToStd(item.data()), Hex("01")) << c.what;
    EXPECT_EQ(tracer.Count(c.line), 1u) << c.what;
    // One line from the failing step and one from Load itself.
    EXPECT_EQ(tracer.Count(" code, message: "), 2u) << c.what;
  }
  // The failing step's line carries the step's name.
  streams::test::CapturingTracer tracer;
  SerializableItem item;
  std::uint32_t consumed = 0;
  // Only the footer is wrong here; its check's trace names that step, and Load adds its own line
  // after it.
  ASSERT_EQ(item.Load(View(Hex("AA AA 00 00 00 00 BB BB 00 00 00 00 CC BB")), consumed), ulo::result::kInvalidSignature);
  EXPECT_TRUE(tracer.Contains("fde_pdk\tfde::auth::core::WithTraceError<ItemFooter>::ReadAndCheckSignature("));
  EXPECT_TRUE(tracer.Contains("fde::auth::core::SerializableItem::Load("));
  EXPECT_TRUE(tracer.Contains("Failed to read item"));
}

// The offset must equal the item's wire size, 14 + 2 + 2 = 18. 19 is refused with kUnexpected and
// changes nothing, while 18 moves name and data into the item and resets the context.
TEST(SerializableItemTest, ValidateAndSetRefusesACountThatIsNotTheItemSize) {
  read::Context context;
  context.name = Vec(Name("a"));
  context.data = Vec(Hex("01 02"));
  context.offset = 19;
  SerializableItem item = MakeItem(Name("kept"), {});
  std::uint32_t consumed = 5;
  EXPECT_EQ(read::ValidateAndSet(context, item, consumed), ulo::result::kUnexpected);
  EXPECT_EQ(ToStd(item.name()), Name("kept"));
  EXPECT_EQ(consumed, 5u);

  context.offset = 18;
  ASSERT_EQ(read::ValidateAndSet(context, item, consumed), 0);
  EXPECT_EQ(consumed, 18u);
  EXPECT_EQ(ToStd(item.name()), Name("a"));
  EXPECT_EQ(ToStd(item.data()), Hex("01 02"));
  EXPECT_EQ(context.offset, 0u);
  EXPECT_TRUE(context.name.empty() && context.data.empty());
}

// WireSize takes 64-bit sizes and adds the 14 framing bytes. 0xFFFFFFF1 + 14 = 0xFFFFFFFF is the
// largest that fits, and 0xFFFFFFF2 + 14 reaches 2^32.
TEST(SerializableItemTest, WireSizeMustFitIn32Bits) {
  const struct {
    std::uint64_t name;
    std::uint64_t data;
    bool fits;
    std::uint32_t total;
  } cases[] = {
      {0, 0, true, 14},
      {0xFFFFFFF1u, 0, true, 0xFFFFFFFFu},
      {0, 0xFFFFFFF1u, true, 0xFFFFFFFFu},
      {0xFFFFFFF2u, 0, false, 0},
      {0x80000000u, 0x80000000u, false, 0},  // wraps a 32-bit sum to 14
      {0x100000000ull, 0, false, 0},         // a 4 GiB name
      {0, 0xFFFFFFFFFFFFFFFFull, false, 0},  // would wrap even a 64-bit sum
  };
  for (const auto& c : cases) {
    std::uint32_t total = 0;
    EXPECT_EQ(item_format::WireSize(c.name, c.data, total), c.fits ? 0 : ulo::result::kInvalidArgument) << c.name << " " << c.data;
    if (c.fits) {
      EXPECT_EQ(total, c.total);
    }
  }
}

// The zero byte is part of the name, so "a" with it and 0x61 alone differ; two empty names are
// equal.
TEST(SerializableItemTest, NamesCompareExactlyIncludingTheZeroByte) {
  const SerializableItem item = MakeItem(Name("a"), {});
  const Bytes withZero = Name("a");
  const Bytes withoutZero = Hex("61");
  EXPECT_TRUE(item.NameEquals(View(withZero)));
  EXPECT_FALSE(item.NameEquals(View(withoutZero)));
  EXPECT_TRUE(SerializableItem().NameEquals(ByteView()));
}

// The name is copied from a pointer and size. The data is moved in from an rvalue and copied from
// a const reference, which stays as it was.
TEST(SerializableItemTest, SetOverloadsCopyTheNameAndTakeOrCopyTheData) {
  const Bytes name = Name("x");
  SerializableItem moved;
  ByteVector data = Vec(Hex("01 02"));
  ASSERT_EQ(moved.Set(name.data(), name.size(), std::move(data)), 0);
  EXPECT_EQ(ToStd(moved.data()), Hex("01 02"));

  const ByteVector kept = Vec(Hex("03"));
  SerializableItem copied;
  ASSERT_EQ(copied.Set(name.data(), name.size(), kept), 0);
  EXPECT_EQ(ToStd(copied.data()), Hex("03"));
  EXPECT_EQ(ToStd(kept), Hex("03"));
  EXPECT_EQ(ToStd(copied.name()), name);
}

}  // namespace
}  // namespace fde::auth::core::test
