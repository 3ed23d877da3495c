// The 23 custom-part encoders and decoders against the golden bytes that
// golden/make_golden.py computes independently.

#include <gtest/gtest.h>

#include <string>

#include "audit/v10/serializer.h"
#include "sample_events.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::audit::test {
namespace {


// Checks the custom-part encoders and decoders of every event record type through the version-10
// serializer. The cases are golden bytes, one byte under the minimum, a flipped first signature,
// and byte strings whose counts exceed the bytes that follow. Encode serializes only a record's
// own part, and ForEachEventRecordType runs a generic lambda once per record type. A custom part
// is a run of tagged fields, each a 9-byte signature and its value, with byte strings and lists
// led by a 6-byte count prefix. Refusals are checked for code, traced lines, and a record that
// keeps what it held.
template <class Record>
std::vector<std::uint8_t> Encode(const v10::Serializer& serializer, const Record& record) {
  ByteVector out;
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value.
  EXPECT_EQ(serializer.Serialize(record, out), 0);
  return ToStd(out);
}

TEST(CustomPartTest, EveryTypeEncodesToItsGoldenBytesAndDecodesBack) {
  const v10::Serializer serializer;
  ForEachEventRecordType([&](auto fresh) {
    using Record = decltype(fresh);
    SCOPED_TRACE("type " + std::to_string(TypeIdOf<Record>()));
    const std::vector<std::uint8_t> golden = ReadGolden(GoldenCustomPartName(TypeIdOf<Record>()));
    const std::vector<std::uint8_t> encoded = Encode(serializer, MakeSample<Record>());
    EXPECT_EQ(encoded, golden);

    Record decoded;
    // Decodes the golden bytes rather than the encoder's output, so each decoder is held to the
    // expected format on its own.
    ASSERT_EQ(serializer.Deserialize(Bytes(golden), decoded), 0);
    // Re-encoding what was decoded gives the golden bytes again, so every field came back
    // into its own place; the head is the decoder's to leave alone.
    EXPECT_EQ(Encode(serializer, decoded), golden);
    EXPECT_EQ(static_cast<const BaseEvent&>(decoded), BaseEvent{});
  });
}

TEST(CustomPartTest, EveryTypeRefusesOneByteBelowItsMinimumAndKeepsTheRecord) {
  const v10::Serializer serializer;
  ForEachEventRecordType([&](auto fresh) {
    using Record = decltype(fresh);
    SCOPED_TRACE("type " + std::to_string(TypeIdOf<Record>()));
    // A fresh record encodes to the minimum: every array empty.
    const std::vector<std::uint8_t> minimal = Encode(serializer, Record{});
    Record output = MakeSample<Record>();
    const std::vector<std::uint8_t> before = Encode(serializer, output);
    if (minimal.empty()) {
      // No own fields: any bytes are accepted and nothing changes.
      EXPECT_EQ(serializer.Deserialize(Bytes({1, 2, 3}), output), 0);
      EXPECT_EQ(Encode(serializer, output), before);
      return;
    }
    Record accepted;
    // The minimum itself is accepted; one byte less is refused, and output, filled from a sample,
    // still encodes as before.
    EXPECT_EQ(serializer.Deserialize(Bytes(minimal), accepted), 0);
    std::vector<std::uint8_t> shorter = minimal;
    shorter.pop_back();
    EXPECT_EQ(serializer.Deserialize(Bytes(shorter), output), ulo::result::kInvalidSize);
    EXPECT_EQ(Encode(serializer, output), before);
  });
}

TEST(CustomPartTest, EveryTypeRefusesAFlippedSignatureAndKeepsTheRecord) {
  const v10::Serializer serializer;
  ForEachEventRecordType([&](auto fresh) {
    using Record = decltype(fresh);
    SCOPED_TRACE("type " + std::to_string(TypeIdOf<Record>()));
    std::vector<std::uint8_t> bytes = Encode(serializer, MakeSample<Record>());
    if (bytes.empty()) return;
    bytes[0] ^= 0x01;  // the first field's '#' or '['
    Record output = MakeSample<Record>();
    // eventId is a head field, which the decoder must not touch either.
    output.eventId = 99;
    EXPECT_EQ(serializer.Deserialize(Bytes(bytes), output), ulo::result::kInvalidSignature);
    // A refusal leaves the record equal to the sample it started as.
    EXPECT_EQ(Encode(serializer, output), Encode(serializer, MakeSample<Record>()));
    EXPECT_EQ(output.eventId, 99u);
  });
}

TEST(CustomPartTest, ExactSizesOfTheStatedExamples) {
  const v10::Serializer serializer;
  // Overflow record, first 5, last 7, types 1 and 24: 57 bytes.
  EXPECT_EQ(Encode(serializer, MakeSample<OverflowEvent>()).size(), 57u);
  // Failed authentication with empty strings: 43 bytes.
  UserAuthenticationFailedEvent failed;
  failed.credentialType = 2;
  const std::vector<std::uint8_t> encoded = Encode(serializer, failed);
  // 43 is 13 leading bytes plus 30 for two empty strings, each a 6-byte zero-count prefix and a
  // 9-byte element signature.
  ASSERT_EQ(encoded.size(), 43u);
  const std::string tail(encoded.begin() + 13, encoded.end());
  EXPECT_EQ(tail, std::string("[\0\0\0\0]#UINT008:[\0\0\0\0]#UINT008:", 30));
  // An empty list alone: 49 bytes.
  EXPECT_EQ(Encode(serializer, OverflowEvent{}).size(), 49u);
}

TEST(CustomPartTest, FixedSizeTypesIgnoreTrailingBytes) {
  const v10::Serializer serializer;
  std::vector<std::uint8_t> bytes = ReadGolden(GoldenCustomPartName(1));
  // One byte past the 17 a type-1 part needs, which the decoder ignores.
  bytes.push_back(0xEE);
  StorageCreatedEvent record;
  EXPECT_EQ(serializer.Deserialize(Bytes(bytes), record), 0);
  EXPECT_EQ(record.value, 0x1122334455667788u);

  streams::test::CapturingTracer tracer;
  // 16 bytes, one short of the fixed 17, are refused.
  bytes.resize(16);
  EXPECT_EQ(serializer.Deserialize(Bytes(bytes), record), ulo::result::kInvalidSize);
  EXPECT_TRUE(tracer.Contains("Invalid blob size! Expected:17, Provided:16")) << tracer.lines().front();
  EXPECT_TRUE(tracer.Contains("Failed to check blob size"));
}

TEST(CustomPartTest, ShortVersionTextIsPaddedToSixtyFourBytes) {
  const v10::Serializer serializer;
  PrebootStartedEvent record;
  std::memcpy(record.version.data(), "5.1.2", 5);
  const std::vector<std::uint8_t> bytes = Encode(serializer, record);
  // 79 = a 6-byte prefix counting 0x40 = 64, a 9-byte element signature and 64 text bytes, so a
  // short version is stored at full width.
  ASSERT_EQ(bytes.size(), 79u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 6),
            (std::vector<std::uint8_t>{0x5B, 0, 0, 0, 0x40, 0x5D}));
  PrebootStartedEvent decoded;
  ASSERT_EQ(serializer.Deserialize(Bytes(bytes), decoded), 0);
  EXPECT_EQ(decoded.version, record.version);
}

// Byte strings whose counts claim more than there is: refused with the stored codes and
// texts, and never allocated for or read past.
struct ArrayCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  ulo::ResultCode code;
  // Texts that must each appear among the traced lines, in any order.
  std::vector<std::string> lines;
};

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::uint8_t> Text(const char* text) { return {text, text + std::strlen(text)}; }

// The 6-byte count prefix: an opening 0x5B, the count big-endian, and a closing 0x5D.
std::vector<std::uint8_t> Prefix(std::uint32_t count) {
  return {0x5B, static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
          static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0x5D};
}

TEST(CustomPartTest, ArrayCountsBeyondTheBytesAreRefused) {
  const v10::Serializer serializer;
  // enumField is 13 bytes, emptyBytes 15 and uint64Field 17.
  const std::vector<std::uint8_t> enumField = Concat({Text("#ENUM032:"), {0, 0, 0, 1}});
  const std::vector<std::uint8_t> emptyBytes = Concat({Prefix(0), Text("#UINT008:")});
  const std::vector<std::uint8_t> uint64Field = Concat({Text("#UINT064:"), std::vector<std::uint8_t>(8, 0)});
  // Case one is 6 + 9 + 15 + 13 = 43 bytes, and the needed size 4294967295 + 15 = 4294967310 is
  // computed without wrapping 32 bits. Case two gives the second string 14 bytes where only 13
  // remain. In case three the strings fit but the 13-byte field after them is missing: 43 + 13 =
  // 56. Cases four and five damage the first string's prefix or element signature.
  const ArrayCase cases[] = {
      {"type 14, count near 2^32",
       Concat({Prefix(0xFFFFFFFF), Text("#UINT008:"), emptyBytes, enumField}),
       ulo::result::kInvalidSize,
       {"Invalid blob size! Expected:4294967310, Provided:43", "Failed to check medium blob size",
        "Failed to load user id"}},
      {"type 14, second string runs past the end",
       Concat({emptyBytes, Prefix(14), Text("#UINT008:"), enumField}),
       ulo::result::kInvalidSize,
       {"Failed to check medium blob size", "Failed to login name"}},
      {"type 14, bytes end after the strings",
       Concat({emptyBytes, Prefix(13), Text("#UINT008:"), std::vector<std::uint8_t>(13, 'n')}),
       ulo::result::kInvalidSize,
       {"Invalid blob size! Expected:56, Provided:43", "Failed to check blob size"}},
      {"type 14, no '[' in front of the count",
       Concat({{0x00, 0, 0, 0, 0, 0x5D}, Text("#UINT008:"), emptyBytes, enumField}),
       ulo::result::kInvalidSignature,
       {"Invalid header signature! Provided:0, Expected:91.", "Failed to validate array header",
        "Failed to load credential id size", "Failed to load user id"}},
      {"type 14, element signature of u32",
       Concat({Prefix(0), Text("#UINT032:"), emptyBytes, enumField}),
       ulo::result::kInvalidSignature,
       {"Invalid array type signature! Expected:{0x23, 0x55, 0x49, 0x4E, 0x54, 0x30, 0x30, 0x38, 0x3A}, "
        "Provided:{0x23, 0x55, 0x49, 0x4E, 0x54, 0x30, 0x33, 0x32, 0x3A}",
        "Failed to load item", "Failed to load user id"}},
  };
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    streams::test::CapturingTracer tracer;
    AuthenticationDataAccountChangedEvent record;
    EXPECT_EQ(serializer.Deserialize(Bytes(c.bytes), record), c.code);
    for (const std::string& line : c.lines) EXPECT_TRUE(tracer.Contains(line)) << line;
    // No case gets as far as allocating room for the array.
    EXPECT_FALSE(tracer.Contains("Failed to resize array"));
    // The record keeps its default fields on every refusal.
    EXPECT_TRUE(record.userId.empty() && record.loginName.empty() && record.code == 0);
  }

  // A list whose count times four wraps 32 bits.
  streams::test::CapturingTracer tracer;
  OverflowEvent overflow;
  // 0x40000000 four-byte entries make 2^32 bytes, which wraps to 0 in 32 bits; the decoder still
  // refuses.
  const std::vector<std::uint8_t> list = Concat({uint64Field, uint64Field, Prefix(0x40000000), Text("#UINT032:")});
  EXPECT_EQ(serializer.Deserialize(Bytes(list), overflow), ulo::result::kInvalidSize);
  EXPECT_TRUE(tracer.Contains("Failed to check medium blob size"));
  EXPECT_TRUE(tracer.Contains("Failed to read deleted events"));

  // A second prefix that does not fit: the first string took the room.
  tracer.Clear();
  AccessRecoverySucceededEvent recovered;
  // 6 + 9 + 15 = 30 bytes: the first string uses all of them, so the second prefix's 6 bytes are
  // missing.
  const std::vector<std::uint8_t> crowded = Concat({Prefix(15), Text("#UINT008:"), std::vector<std::uint8_t>(15, 'u')});
  EXPECT_EQ(serializer.Deserialize(Bytes(crowded), recovered), ulo::result::kInvalidSize);
  EXPECT_TRUE(tracer.Contains("Invalid size! Provided:30, Expected:6 + 30."));
  EXPECT_TRUE(tracer.Contains("Failed to load user name"));
}

TEST(CustomPartTest, SizeCheckTextsPerType) {
  const v10::Serializer serializer;
  streams::test::CapturingTracer tracer;
  SsoCredentialsSynchronizedEvent synchronized;
  // These two types refuse a 1-byte part with differently worded size lines.
  EXPECT_EQ(serializer.Deserialize(Bytes({1}), synchronized), ulo::result::kInvalidSize);
  EXPECT_TRUE(tracer.Contains("Failed to check blob minimal size"));
  SsoCredentialsAvailableEvent available;
  EXPECT_EQ(serializer.Deserialize(Bytes({1}), available), ulo::result::kInvalidSize);
  EXPECT_TRUE(tracer.Contains("Failed to check minimal blob size"));
  // A failing decoder closes with its own line, not with "END: ".
  EXPECT_FALSE(tracer.Contains("END: 0x8"));
}

}  // namespace
}  // namespace fde::audit::test
