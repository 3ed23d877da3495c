// Re-encoding of stored blobs: every type comes out as its own encoder writes it, surplus
// bytes go, types without a record stop the conversion.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "audit/reserialization_helper.h"
#include "audit/v10/serializer.h"
#include "audit_log_fixture.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::audit::test {
namespace {

// This one serializer is both the source and the target codec in every test, so each conversion
// here goes from v10 to v10.
const v10::Serializer kSerializer;

// A blob with `head` and a custom part as given, however malformed.
ByteVector RawBlob(const BaseEvent& head, const ByteVector& custom_part) {
  // The blob is built from a head and an explicit custom part rather than from a record, so a test
  // can give it bytes that no record's encoder would write. The result is passed to RequireSuccess
  // with the message shown.
  ByteVector blob;
  RequireSuccess(kSerializer.Serialize(head, custom_part, blob), "Serializing a raw blob");
  return blob;
}

TEST(Reserialization, EveryTypeComesOutAsItsEncoderWritesIt) {
  // Only the type of the sample is used, through decltype, and MakeSample builds the record that
  // is actually encoded.
  ForEachEventRecordType([](auto sample) {
    using Record = decltype(sample);
    const Record record = MakeSample<Record>();
    ByteVector blob;
    ASSERT_EQ(SerializationHelper::Serialize(kSerializer, record, blob), 0);
    // The copy is taken before the in-place call, because that call overwrites blob.
    const std::vector<std::uint8_t> original = ToStd(blob);
    // In place: the output is the input vector.
    ASSERT_EQ(ReserializationHelper::Reserialize(kSerializer, blob, kSerializer, blob), 0) << TypeIdOf<Record>();
    // Equal bytes show that decoding and then encoding again gives exactly what the type's own
    // encoder wrote.
    EXPECT_EQ(ToStd(blob), original) << TypeIdOf<Record>();
  });
}

TEST(Reserialization, SurplusBytesOfACustomPartAreDropped) {
  struct Case {
    std::uint32_t type;
    ByteVector custom_part;
    std::size_t size;
  };
  // The golden custom part for type 1 is 17 bytes long. Appending three bytes gives a custom part
  // with surplus at its end.
  ByteVector storage_created = Bytes(ReadGolden(GoldenCustomPartName(1)));
  ASSERT_EQ(storage_created.size(), 17u);
  for (const std::uint8_t b : {0xAA, 0xBB, 0xCC}) storage_created.append(b);
  std::vector<Case> cases;
  // The expected sizes follow from the arithmetic: 193 - 17 = 176. Type 21 therefore comes out at
  // the length of type 1 without its 17-byte part, so all four of its bytes are dropped.
  cases.push_back({1, std::move(storage_created), 193});
  cases.push_back({21, Bytes({1, 2, 3, 4}), 176});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    BaseEvent head;
    FillHead(head, c.type, 42);
    ByteVector blob = RawBlob(head, c.custom_part);
    ByteVector out;
    ASSERT_EQ(ReserializationHelper::Reserialize(kSerializer, blob, kSerializer, out), 0);
    EXPECT_EQ(out.size(), c.size);
    // The head comes back unchanged, and only the custom part is cut.
    EXPECT_EQ(HeadOf(kSerializer, out), head);
  }
}

TEST(Reserialization, TypesWithoutARecordAreRefused) {
  for (const std::uint32_t type : {0u, 5u, 25u}) {
    SCOPED_TRACE(type);
    BaseEvent head;
    FillHead(head, type, 9);
    // The custom part is empty, so a refusal can come only from the type.
    const ByteVector blob = RawBlob(head, ByteVector{});
    // The output is filled with 7 first, to show that a refused conversion leaves it as it was.
    ByteVector out = Bytes({7});
    streams::test::CapturingTracer tracer;
    EXPECT_EQ(ReserializationHelper::Reserialize(kSerializer, blob, kSerializer, out), ulo::result::kUnexpected);
    // The logged message carries the event id 9 that FillHead set, along with the type.
    EXPECT_TRUE(tracer.Contains("): Event ID:9, Type:" + std::to_string(type)));
    EXPECT_TRUE(tracer.Contains("code, message: Unexpected event type:" + std::to_string(type) + "."));
    EXPECT_TRUE(tracer.Contains("code, message: Failed to reserialize custom event"));
    EXPECT_EQ(ToStd(out), (std::vector<std::uint8_t>{7}));
  }
}

}  // namespace
}  // namespace fde::audit::test
