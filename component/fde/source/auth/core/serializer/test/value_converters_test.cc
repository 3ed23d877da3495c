// Value converters: fixed-width big-endian integers and the long and short date-time forms.

#include "auth/core/serializer/item/value_converters.h"

#include <gtest/gtest.h>

#include "serializer_test_support.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::auth::core::test {
namespace {

using fde::system::DateTime;

// Writes through the binary converter; a failing Convert is a non-fatal failure and whatever was
// written is returned.
template <class T>
Bytes Encode(T value) {
  ByteVector out;
  EXPECT_EQ(convert::bin::XIntY<T>(value).Convert(out), 0);
  return ToStd(out);
}

TEST(ValueConvertersTest, IntegersAreWrittenBigEndianAtTheirWidth) {
  EXPECT_EQ(Encode<unsigned int>(258), Hex("00 00 01 02"));
  EXPECT_EQ(Encode<unsigned int>(13), Hex("00 00 00 0D"));
  EXPECT_EQ(Encode<unsigned int>(90), ReadGolden("u32_90.bin"));
  EXPECT_EQ(Encode<unsigned short>(0x0102), Hex("01 02"));
  EXPECT_EQ(Encode<unsigned short>(300), ReadGolden("u16_300.bin"));
  EXPECT_EQ(Encode<unsigned char>(0x7F), Hex("7F"));

  // Convert replaces the output's contents instead of appending: six 0xFF bytes become exactly 00
  // 01.
  ByteVector replaced = Vec(Hex("FF FF FF FF FF FF"));
  ASSERT_EQ(convert::bin::XIntY<unsigned short>(1).Convert(replaced), 0);
  EXPECT_EQ(ToStd(replaced), Hex("00 01"));
}

TEST(ValueConvertersTest, IntegerReadTakesExactlyItsWidthOrNothing) {
  struct Case {
    const char* input;
    ulo::ResultCode rc;
    unsigned int value;  // starts at 7
  };
  // Only exactly four bytes change the value; an empty input succeeds and keeps 7, and any other
  // length fails and also keeps 7.
  const Case cases[] = {
      {"00 00 01 00", 0, 256},
      {"", 0, 7},                              // an absent value keeps the previous one
      {"00 00 01", ulo::result::kUnspecifiedError, 7},      // shorter
      {"00 00 01 00 05", ulo::result::kUnspecifiedError, 7},  // longer: refused before the value is touched
  };
  // The tracer stays empty across all cases, so these read failures write no trace lines.
  streams::test::CapturingTracer tracer;
  for (const Case& c : cases) {
    convert::val::XIntY<unsigned int> converter(7);
    EXPECT_EQ(converter.Convert(Vec(Hex(c.input))), c.rc) << c.input;
    EXPECT_EQ(converter.value(), c.value) << c.input;
  }
  EXPECT_TRUE(tracer.lines().empty());

  // 01 2C is 300; a third byte is refused and 300 stays.
  convert::val::XIntY<unsigned short> u16(1);
  EXPECT_EQ(u16.Convert(Vec(Hex("01 2C"))), 0);
  EXPECT_EQ(u16.value(), 300);
  EXPECT_EQ(u16.Convert(Vec(Hex("01 2C 00"))), ulo::result::kUnspecifiedError);
  EXPECT_EQ(u16.value(), 300);
  convert::val::XIntY<unsigned char> u8(1);
  // Two bytes are too many for an unsigned char.
  EXPECT_EQ(u8.Convert(Vec(Hex("00 01"))), ulo::result::kUnspecifiedError);
  EXPECT_EQ(u8.Convert(Vec(Hex("FE"))), 0);
  EXPECT_EQ(u8.value(), 0xFE);
}

TEST(ValueConvertersTest, LongDateTimeRoundTripsThroughItsGoldenBytes) {
  const struct {
    DateTime value;
    const char* golden;
  } cases[] = {
      {DateTime{2024, 6, 4, 12, 34, 56, 789, 0}, "date_2024.bin"},
      {DateTime{}, "date_default.bin"},
  };
  // The reader starts from a non-default value, so a match proves every field was overwritten by
  // the eleven bytes.
  for (const auto& c : cases) {
    ByteVector out;
    ASSERT_EQ(convert::bin::DateTimeLong(c.value).Convert(out), 0);
    EXPECT_EQ(ToStd(out), ReadGolden(c.golden));
    convert::val::DateTimeLong reader(DateTime{1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(reader.Convert(out), 0);
    EXPECT_EQ(reader.value(), c.value);
  }
  // Traced for the first case: 07 E8 is 2024, month, day, hour, minute and second take one byte
  // each, 03 15 is 789 milliseconds and 00 00 the microseconds.
  EXPECT_EQ(ReadGolden("date_2024.bin"), Hex("07 E8 06 04 0C 22 38 03 15 00 00"));
  EXPECT_EQ(ReadGolden("date_default.bin"), Hex("06 41 00 01 00 00 00 00 00 00 00"));

  // Only the slot width is checked: a millisecond of 1000 and a month of 200 are written.
  ByteVector out;
  ASSERT_EQ(convert::bin::DateTimeLong(DateTime{2024, 200, 4, 12, 34, 56, 1000, 65535}).Convert(out), 0);
  // 200 becomes C8, 1000 becomes 03 E8 and 65535 becomes FF FF.
  EXPECT_EQ(ToStd(out), Hex("07 E8 C8 04 0C 22 38 03 E8 FF FF"));
}

TEST(ValueConvertersTest, LongDateTimeRefusesAFieldWiderThanItsSlot) {
  const struct {
    DateTime value;
    const char* line;
  } cases[] = {
      {DateTime{65536, 0, 1, 0, 0, 0, 0, 0}, "'year' overflow"},
      {DateTime{-1, 0, 1, 0, 0, 0, 0, 0}, "'year' overflow"},  // 0xFFFFFFFF
      {DateTime{2024, 256, 1, 0, 0, 0, 0, 0}, "'month' overflow"},
      {DateTime{2024, 0, -1, 0, 0, 0, 0, 0}, "'day' overflow"},
      {DateTime{2024, 0, 1, 0, 0, 300, 0, 0}, "'second' overflow"},
      {DateTime{2024, 0, 1, 0, 0, 0, 65536, 0}, "'milliseconds' overflow"},
      {DateTime{2024, 0, 1, 0, 0, 0, 0, -5}, "'microseconds' overflow"},
  };
  // Each refused value returns kInvalidArgument, leaves the existing 01 02 in place, writes
  // exactly one trace line naming the field and no END line.
  for (const auto& c : cases) {
    streams::test::CapturingTracer tracer;
    ByteVector out = Vec(Hex("01 02"));
    EXPECT_EQ(convert::bin::DateTimeLong(c.value).Convert(out), ulo::result::kInvalidArgument) << c.line;
    EXPECT_EQ(ToStd(out), Hex("01 02")) << c.line;
    EXPECT_EQ(tracer.Count(c.line), 1u) << c.line;
    EXPECT_FALSE(tracer.Contains("END: ")) << c.line;
  }
}

TEST(ValueConvertersTest, DateTimeReadersTakeOnlyTheirExactSize) {
  const DateTime initial{1, 2, 3, 4, 5, 6, 7, 8};
  // The long reader takes exactly 11 bytes, so 10 and 12 fail as well as 0 and 8, each with an
  // "Invalid data size" trace and the value kept.
  for (std::size_t size : {0u, 8u, 10u, 12u}) {
    streams::test::CapturingTracer tracer;
    convert::val::DateTimeLong reader(initial);
    EXPECT_EQ(reader.Convert(Vec(Bytes(size, 1))), ulo::result::kInvalidSize) << size;
    EXPECT_EQ(reader.value(), initial);
    EXPECT_TRUE(tracer.Contains("Invalid data size"));
  }
  // The short reader takes exactly 8 bytes.
  for (std::size_t size : {0u, 7u, 9u, 11u}) {
    convert::val::DateTimeShort reader(initial);
    EXPECT_EQ(reader.Convert(Vec(Bytes(size, 1))), ulo::result::kInvalidSize) << size;
    EXPECT_EQ(reader.value(), initial);
  }
}

TEST(ValueConvertersTest, ShortDateTimeIgnoresItsLastByteAndHasNoMilliseconds) {
  for (const char* input : {"07 E8 06 04 0C 22 38 FF", "07 E8 06 04 0C 22 38 00"}) {
    convert::val::DateTimeShort reader(DateTime{1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(reader.Convert(Vec(Hex(input))), 0);
    // The milliseconds 7 and microseconds 8 of the initial value come out as 0, not kept.
    EXPECT_EQ(reader.value(), (DateTime{2024, 6, 4, 12, 34, 56, 0, 0}));
  }
}

TEST(ValueConvertersTest, FieldReaderStopsAtTheEndOfTheBytes) {
  streams::test::CapturingTracer tracer;
  const unsigned char bytes[] = {0x01, 0x02, 0x03};
  std::size_t offset = 2;
  std::uint16_t wide = 9;
  // A two-byte field at offset 2 of three bytes does not fit: the call fails and leaves both the
  // offset and the value unchanged.
  EXPECT_EQ(convert::val::ConvertWithErrrorTracing(bytes, 3, offset, wide, "year"), ulo::result::kUnspecifiedError);
  EXPECT_EQ(offset, 2u);
  EXPECT_EQ(wide, 9);
  EXPECT_TRUE(tracer.Contains("Failed to convert 'year' value"));
  std::uint8_t narrow = 0;
  // A one-byte field fits, is read and moves the offset to the end.
  EXPECT_EQ(convert::val::ConvertWithErrrorTracing(bytes, 3, offset, narrow, "day"), 0);
  EXPECT_EQ(narrow, 3);
  EXPECT_EQ(offset, 3u);
  // Any read at the end fails.
  EXPECT_EQ(convert::val::ConvertWithErrrorTracing(bytes, 3, offset, narrow, "hour"), ulo::result::kUnspecifiedError);
}

}  // namespace
}  // namespace fde::auth::core::test
