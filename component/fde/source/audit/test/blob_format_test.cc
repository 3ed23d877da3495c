// The version-10 event blob: header, tagged head, custom part and footer, and the event
// information read from the header alone.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "audit/serialization_helper.h"
#include "audit/serializer_creator.h"
#include "audit/v10/serializer.h"
#include "sample_events.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::audit::test {
namespace {


// Checks the version-10 serializer's blob against golden bytes and against deliberate damage. In
// these blobs, 176 fixed bytes of header, tagged head and footer surround a type-specific custom
// part. SampleBlob builds a blob with an empty custom part from a filled head, and the tests flip,
// cut or overwrite single bytes at known offsets. They then check the result code, the traced
// lines, and that outputs passed in keep their prior contents. GetEventInfo is checked separately:
// it reads the type and recorded size from the leading bytes and checks the format version, which
// Deserialize does not.
std::vector<std::uint8_t> SampleBlob(std::uint32_t type = 8) {
  const v10::Serializer serializer;
  BaseEvent head;
  FillHead(head, type, 1);
  ByteVector blob;
  // An empty custom part is passed, so the blob is just the fixed bytes; EXPECT is used because
  // ASSERT cannot appear in a function that returns a value.
  EXPECT_EQ(serializer.Serialize(head, ByteVector{}, blob), 0);
  return ToStd(blob);
}

TEST(BlobFormatTest, StorageCreatedExampleMatchesTheGoldenBlob) {
  const v10::Serializer serializer;
  StorageCreatedEvent record = MakeSample<StorageCreatedEvent>(1);
  record.value = 1;
  ByteVector blob;
  ASSERT_EQ(SerializationHelper::Serialize(serializer, record, blob), 0);
  const std::vector<std::uint8_t> golden = ReadGolden("storage_created_blob.bin");
  // 193 is the 176 fixed bytes plus the 17 bytes the type-1 custom part needs.
  ASSERT_EQ(golden.size(), 193u);
  EXPECT_EQ(ToStd(blob), golden);

  // Set up only around the decode, whose traced event line with ID, type and time is checked
  // below.
  streams::test::CapturingTracer tracer;
  StorageCreatedEvent decoded;
  ASSERT_EQ(SerializationHelper::Deserialize(serializer, Bytes(golden), decoded), 0);
  // Compares only the BaseEvent slices, that is the head fields; the custom value is checked on
  // the next line.
  EXPECT_EQ(static_cast<const BaseEvent&>(decoded), static_cast<const BaseEvent&>(record));
  EXPECT_EQ(decoded.value, 1u);
  EXPECT_TRUE(tracer.Contains("): Event ID:1, Type:1, Time:2024.03.05-14:07:09,125,000"));
}

TEST(BlobFormatTest, EveryTypeRoundTripsThroughItsBlob) {
  const v10::Serializer serializer;
  ForEachEventRecordType([&](auto fresh) {
    using Record = decltype(fresh);
    SCOPED_TRACE("type " + std::to_string(TypeIdOf<Record>()));
    const Record sample = MakeSample<Record>();
    ByteVector blob;
    ASSERT_EQ(SerializationHelper::Serialize(serializer, sample, blob), 0);
    const std::size_t customSize = ReadGolden(GoldenCustomPartName(TypeIdOf<Record>())).size();
    // Each blob is the 176 fixed bytes plus the golden custom part of its type, so a size change
    // in either shows up here.
    EXPECT_EQ(blob.size(), 176 + customSize);

    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // GetEventInfo reports the type and the size recorded in the header, which for an untouched
    // blob equals its length.
    ASSERT_EQ(serializer.GetEventInfo(blob.data(), static_cast<std::uint32_t>(blob.size()), type, size), 0);
    EXPECT_EQ(type, TypeIdOf<Record>());
    EXPECT_EQ(size, blob.size());

    Record decoded;
    ASSERT_EQ(SerializationHelper::Deserialize(serializer, blob, decoded), 0);
    ByteVector again;
    ASSERT_EQ(SerializationHelper::Serialize(serializer, decoded, again), 0);
    // Byte equality after decoding and re-encoding shows no field was lost or moved.
    EXPECT_EQ(ToStd(again), ToStd(blob));
  });
}

TEST(BlobFormatTest, FixedPartAloneIsAnEmptyCustomPartAndOneByteLessIsRefused) {
  const v10::Serializer serializer;
  std::vector<std::uint8_t> blob = SampleBlob();
  ASSERT_EQ(blob.size(), 176u);
  BaseEvent head;
  ByteVector custom = Bytes({9});
  // custom starts non-empty to show that decoding replaces it rather than appending to it.
  ASSERT_EQ(serializer.Deserialize(Bytes(blob), head, custom), 0);
  EXPECT_TRUE(custom.empty());
  EXPECT_EQ(head.type, 8u);

  streams::test::CapturingTracer tracer;
  // At 175 bytes the size check fails before any signature is compared, so no signature line is
  // traced.
  blob.pop_back();
  BaseEvent untouched;
  ByteVector kept = Bytes({9});
  EXPECT_EQ(serializer.Deserialize(Bytes(blob), untouched, kept), ulo::result::kInvalidSize);
  EXPECT_TRUE(tracer.Contains("Invalid blob size! Expected:176, Provided:175"));
  EXPECT_TRUE(tracer.Contains("Failed to check blob size"));
  EXPECT_FALSE(tracer.Contains("signature"));
  // The refused call leaves both head and custom as they were.
  EXPECT_EQ(untouched, BaseEvent{});
  EXPECT_EQ(ToStd(kept), std::vector<std::uint8_t>{9});
}

TEST(BlobFormatTest, RecordedSizeAndVersionAreNotReadByTheBlobReader) {
  const v10::Serializer serializer;
  std::vector<std::uint8_t> blob = ToStd([&] {
    ByteVector out;
    EXPECT_EQ(SerializationHelper::Serialize(serializer, MakeSample<PrebootFinishedEvent>(), out), 0);
    return out;
  }());
  // The blob's 189 bytes fit in the low byte of the big-endian size field, so writing 1 there
  // records a size of 1.
  blob[66] = 0x01;  // size field says 1
  blob[46] = 0x02;  // format version 0x00020000
  BaseEvent head;
  ByteVector custom;
  // Deserialize ignores both damaged fields and takes the 189 − 176 = 13 bytes after the fixed
  // part as the custom part.
  ASSERT_EQ(serializer.Deserialize(Bytes(blob), head, custom), 0);
  EXPECT_EQ(custom.size(), 13u);

  streams::test::CapturingTracer tracer;
  std::uint32_t type = 7;
  std::uint32_t size = 7;
  // GetEventInfo does check the version, refuses it, and leaves type as given.
  EXPECT_EQ(serializer.GetEventInfo(blob.data(), static_cast<std::uint32_t>(blob.size()), type, size), ulo::result::kInvalidVersion);
  EXPECT_TRUE(tracer.Contains("Invalid data format version! Expected:0x00010000Provided:0x00020000"));
  EXPECT_EQ(type, 7u);
  // With the version byte restored, GetEventInfo succeeds but returns the damaged size field
  // rather than the blob length.
  blob[46] = 0x01;
  ASSERT_EQ(serializer.GetEventInfo(blob.data(), static_cast<std::uint32_t>(blob.size()), type, size), 0);
  EXPECT_EQ(size, 1u);  // as recorded, not the 189 bytes there are
}

TEST(BlobFormatTest, EventInfoNeedsMoreThanTheHeader) {
  const v10::Serializer serializer;
  const std::vector<std::uint8_t> blob = SampleBlob(21);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  streams::test::CapturingTracer tracer;
  // 67 bytes are refused and 68 are accepted, so GetEventInfo needs more than 67.
  EXPECT_EQ(serializer.GetEventInfo(blob.data(), 67, type, size), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Invalid data size! Expected:67, Provided:67"));
  // A null pointer is refused whatever length is passed with it.
  EXPECT_EQ(serializer.GetEventInfo(nullptr, 500, type, size), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("Invalid data"));
  // Neither refusal writes type.
  EXPECT_EQ(type, 0u);
  ASSERT_EQ(serializer.GetEventInfo(blob.data(), 68, type, size), 0);
  EXPECT_EQ(type, 21u);
  // size is the 176 recorded in the header, read from only 68 of the bytes.
  EXPECT_EQ(size, 176u);
}

TEST(BlobFormatTest, AFlippedMarkerOrSignatureIsRefusedAndTheOutputsKept) {
  const v10::Serializer serializer;
  struct Case {
    std::size_t offset;
    const char* firstLine;
  };
  // Each offset lands in a different tagged field: the header signatures, the head fields from
  // offset 67 on, and at 175 the footer's last byte. The expected first traced line names which
  // check failed.
  const Case cases[] = {
      {0, "Invalid event signature! Expected:{0x2A, 0x45,"},
      {14, "Invalid type signature! Expected:{0x23, 0x54,"},
      {32 + 12, "Invalid version signature! Expected:{0x23, 0x56,"},
      {49, "Invalid size signature! Expected:{0x23, 0x53,"},
      {67 + 1, "Invalid signature! Expected:{0x23, 0x45, 0x4E, 0x55, 0x4D, 0x30, 0x33, 0x32, 0x3A}, Provided:{0x23, 0x44,"},
      {80, "Invalid signature! Expected:{0x23, 0x55,"},
      {97, "Invalid signature! Expected:{0x23, 0x47,"},
      {122 + 8, "Invalid signature! Expected:{0x23, 0x44,"},
      {142, "Invalid signature! Expected:{0x23, 0x44,"},
      {175, "Invalid footer! Expected:{0x2A, 0x45, 0x56, 0x45, 0x4E, 0x54, 0x2D, 0x46, 0x4F, 0x4F, 0x54, 0x45, 0x52, 0x2A}, Provided:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // A fresh blob for each case, so only one byte is damaged at a time.
    std::vector<std::uint8_t> blob = SampleBlob();
    blob[c.offset] ^= 0x01;
    streams::test::CapturingTracer tracer;
    BaseEvent head;
    // Non-default outputs show that a refused decode writes neither of them.
    head.eventId = 42;
    ByteVector custom = Bytes({7});
    EXPECT_EQ(serializer.Deserialize(Bytes(blob), head, custom), ulo::result::kInvalidSignature);
    EXPECT_TRUE(tracer.Contains(c.firstLine)) << tracer.lines().front();
    // The footer failure is traced with the suffix (2), the others with the plain line.
    EXPECT_TRUE(tracer.Contains(c.offset == 175 ? "Failed to load base item(2)" : "Failed to load base item"));
    EXPECT_EQ(head.eventId, 42u);
    EXPECT_EQ(ToStd(custom), std::vector<std::uint8_t>{7});
  }
}

TEST(BlobFormatTest, HeadSignatureFailureLeavesAChainOfLines) {
  const v10::Serializer serializer;
  std::vector<std::uint8_t> blob = SampleBlob();
  // Offset 67 is the first byte of the head's first tagged field.
  blob[67] = '?';
  streams::test::CapturingTracer tracer;
  BaseEvent head;
  ByteVector custom;
  EXPECT_EQ(serializer.Deserialize(Bytes(blob), head, custom), ulo::result::kInvalidSignature);
  const std::vector<std::string> expected = {"Invalid signature! ", "Failed to load value", "Failed to load item",
                                             "Failed to load base item"};
  std::size_t next = 0;
  // Matches each expected text only after the previous one, so the chain must appear innermost
  // first and in this order.
  for (const std::string& line : tracer.lines()) {
    if (next < expected.size() && line.find(expected[next]) != std::string::npos) ++next;
  }
  EXPECT_EQ(next, expected.size());
  // A failed decode traces no closing END line.
  EXPECT_FALSE(tracer.Contains("END: "));
}

TEST(BlobFormatTest, DateTimesKeepMonthFromZeroAndCutWideFields) {
  const v10::Serializer serializer;
  BaseEvent head;
  // Year 70000 exceeds 16 bits, and month 11 is December counted from zero.
  head.eventTime = system::DateTime{70000, 11, 31, 23, 59, 58, 999, 7};
  ByteVector blob;
  ASSERT_EQ(serializer.Serialize(head, ByteVector{}, blob), 0);
  // Byte 133 carries the month as given, 0x0B, not shifted to one-based.
  EXPECT_EQ(blob[131 + 2], 0x0B);  // December
  BaseEvent decoded;
  ByteVector custom;
  ASSERT_EQ(serializer.Deserialize(blob, decoded, custom), 0);
  // Only the low 16 bits of the year survive: 70000 & 0xFFFF = 4464.
  EXPECT_EQ(decoded.eventTime, (system::DateTime{70000 & 0xFFFF, 11, 31, 23, 59, 58, 999, 7}));
  // recordTime was left default and comes back default.
  EXPECT_EQ(decoded.recordTime, system::DateTime{});
}

TEST(BlobFormatTest, OnlyFormatVersionOneZeroIsCreated) {
  std::shared_ptr<ISerializer> serializer;
  streams::test::CapturingTracer tracer;
  // Version 0x10001 is refused with the out pointer left null, while 0x10000 yields a serializer
  // that reports that version.
  EXPECT_EQ(SerializerCreator::CreateSerializer(0x10001, serializer), ulo::result::kInvalidVersion);
  EXPECT_TRUE(tracer.Contains("Invalid version:0x00010001"));
  EXPECT_EQ(serializer, nullptr);
  ASSERT_EQ(SerializerCreator::CreateSerializer(0x10000, serializer), 0);
  EXPECT_EQ(serializer->GetVersion(), 0x10000u);
}

}  // namespace
}  // namespace fde::audit::test
