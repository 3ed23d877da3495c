// Records to serialized events and blobs and back: the type check of the helper, the
// whole conversions of the overflow record, and the public event serializer.

#include <gtest/gtest.h>

#include <memory>

#include "audit/credential_type.h"
#include "audit/event_serializer.h"
#include "audit/serialization_helper.h"
#include "audit/v10/serializer.h"
#include "sample_events.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::audit::test {
namespace {


// A typed Deserialize of an event whose head type (12) differs from the output's type (13) returns
// kInvalidType and traces both ids. The marker in basicCredentialInfo proves that no field of the
// output was written.
TEST(SerializationHelperTest, TypedDeserializeRefusesAnotherTypeAndKeepsTheOutput) {
  const v10::Serializer serializer;
  SerializedEvent event;
  // The helper fills both parts of a SerializedEvent from the record; its head keeps the record's
  // type, 12.
  ASSERT_EQ(SerializationHelper::Serialize(serializer, MakeSample<UserAuthenticationSucceededEvent>(), event), 0);
  EXPECT_EQ(event.head.type, 12u);

  streams::test::CapturingTracer tracer;
  UserAuthenticationFailedEvent output = MakeSample<UserAuthenticationFailedEvent>();
  output.basicCredentialInfo = Bytes({'k'});
  EXPECT_EQ(SerializationHelper::Deserialize(serializer, event, output), ulo::result::kInvalidType);
  EXPECT_TRUE(tracer.Contains("Invalid event type! Expected:13, Provided:12"));
  EXPECT_EQ(ToStd(output.basicCredentialInfo), std::vector<std::uint8_t>{'k'});
  // The output's head is also left alone: it keeps its own type, 13.
  EXPECT_EQ(output.type, 13u);
}

// Serialize takes no type from the record's class: a StorageCreatedEvent whose type is set to 24
// is written with 24, and that value's low byte lands at byte 31 of the blob.
TEST(SerializationHelperTest, HeadTypeIsWrittenAsTheRecordCarriesIt) {
  const v10::Serializer serializer;
  StorageCreatedEvent record = MakeSample<StorageCreatedEvent>();
  record.type = 24;
  ByteVector blob;
  ASSERT_EQ(SerializationHelper::Serialize(serializer, record, blob), 0);
  EXPECT_EQ(blob[31], 24);
}

TEST(SerializationHelperTest, OverflowRecordRoundTripsAsAStoredBlob) {
  const v10::Serializer serializer;
  const OverflowEvent record = MakeSample<OverflowEvent>(9);
  // Serialize replaces the blob's contents, so its size below does not include these three bytes.
  ByteVector blob = Bytes({1, 2, 3});  // replaced, never appended to
  ASSERT_EQ(SerializationHelper::Serialize(serializer, record, blob), 0);
  ASSERT_EQ(blob.size(), 176u + 57u);

  OverflowEvent decoded;
  ASSERT_EQ(SerializationHelper::Deserialize(serializer, blob, decoded), 0);
  // Comparing the BaseEvent slices checks the whole decoded head, id 9 included.
  EXPECT_EQ(static_cast<const BaseEvent&>(decoded), static_cast<const BaseEvent&>(record));
  EXPECT_EQ(decoded.firstDeletedEventId, 5u);
  EXPECT_EQ(decoded.lastDeletedEventId, 7u);
  ASSERT_EQ(decoded.deletedEventTypeIds.size(), 2u);
  EXPECT_EQ(decoded.deletedEventTypeIds[0], 1u);
  EXPECT_EQ(decoded.deletedEventTypeIds[1], 24u);

  // A stored event of another type is refused with two lines, the output kept.
  ByteVector other;
  ASSERT_EQ(SerializationHelper::Serialize(serializer, MakeSample<StorageCreatedEvent>(), other), 0);
  streams::test::CapturingTracer tracer;
  // Type 1 is read as an overflow record (type 3): the base part decodes, then the custom part is
  // refused. decoded keeps its two type ids from the earlier decode.
  EXPECT_EQ(SerializationHelper::Deserialize(serializer, other, decoded), ulo::result::kInvalidType);
  EXPECT_TRUE(tracer.Contains("Invalid event type! Expected:3, Provided:1"));
  EXPECT_TRUE(tracer.Contains("Failed to deserialize custom part"));
  EXPECT_EQ(decoded.deletedEventTypeIds.size(), 2u);

  // A blob that is not one fails in the base part.
  tracer.Clear();
  // A two-byte blob cannot even hold the base part, so decoding fails with kInvalidSize before any
  // type check, and decoded's id stays 9.
  EXPECT_EQ(SerializationHelper::Deserialize(serializer, Bytes({1, 2}), decoded), ulo::result::kInvalidSize);
  EXPECT_TRUE(tracer.Contains("Failed to deserialize base part"));
  EXPECT_EQ(decoded.eventId, 9u);
}

// Unlike the helper, the public serializer never compares head types. It decodes whatever custom
// bytes it is given into the output's layout, and reports failure only when those bytes do not fit
// that layout.
TEST(EventSerializerTest, ConvertsRecordsBothWaysWithoutJudgingTheType) {
  std::shared_ptr<IEventSerializer> eventSerializer;
  // The creator reports success as 0 and hands the serializer back through the shared pointer.
  ASSERT_EQ(EventSerializerCreator::CreateEventSerializer(eventSerializer), 0);

  const StorageCreatedEvent record = MakeSample<StorageCreatedEvent>();
  SerializedEvent event;
  // Pre-filled so that the golden comparison below shows the custom part is replaced, not appended
  // to.
  event.customPart = Bytes({0xFF});
  ASSERT_EQ(eventSerializer->Serialize(record, event), 0);
  EXPECT_EQ(event.head, static_cast<const BaseEvent&>(record));
  EXPECT_EQ(ToStd(event.customPart), ReadGolden(GoldenCustomPartName(1)));

  StorageCreatedEvent back;
  ASSERT_EQ(eventSerializer->Deserialize(event, back), 0);
  EXPECT_EQ(static_cast<const BaseEvent&>(back), static_cast<const BaseEvent&>(record));
  EXPECT_EQ(back.value, record.value);

  // The same bytes read as another type whose layout they fit: the head's type stays.
  event.customPart = Bytes(ReadGolden(GoldenCustomPartName(11)));
  PrebootFinishedEvent finished;
  ASSERT_EQ(eventSerializer->Deserialize(event, finished), 0);
  // The head is copied as it stands, so the output's type becomes 1, not its own class's id.
  EXPECT_EQ(finished.type, 1u);
  EXPECT_EQ(finished.code, 0xDEADBEEFu);

  // Bytes that do not decode leave the output as it was.
  streams::test::CapturingTracer tracer;
  SsoCredentialsAvailableEvent sso = MakeSample<SsoCredentialsAvailableEvent>();
  // The same custom bytes do not fit the SSO layout, so decoding stops with kInvalidSize and
  // userId keeps its sample value.
  EXPECT_EQ(eventSerializer->Deserialize(event, sso), ulo::result::kInvalidSize);
  EXPECT_TRUE(tracer.Contains("Failed to deserialize event"));
  EXPECT_EQ(ToStd(sso.userId), (std::vector<std::uint8_t>{'s', 's', 'o'}));
}

// Serializes each sample, decodes it, and serializes the result again. Comparing the two
// serialized forms checks every field without needing an equality operator on each record.
TEST(EventSerializerTest, EveryRecordTypeRoundTrips) {
  std::shared_ptr<IEventSerializer> eventSerializer;
  ASSERT_EQ(EventSerializerCreator::CreateEventSerializer(eventSerializer), 0);
  // An ASSERT failing inside the lambda returns only from that call, so the remaining types are
  // still checked, each labelled by its SCOPED_TRACE.
  ForEachEventRecordType([&](auto fresh) {
    using Record = decltype(fresh);
    SCOPED_TRACE("type " + std::to_string(TypeIdOf<Record>()));
    SerializedEvent event;
    ASSERT_EQ(eventSerializer->Serialize(MakeSample<Record>(), event), 0);
    Record decoded;
    ASSERT_EQ(eventSerializer->Deserialize(event, decoded), 0);
    SerializedEvent again;
    ASSERT_EQ(eventSerializer->Serialize(decoded, again), 0);
    EXPECT_EQ(again.head, event.head);
    EXPECT_EQ(ToStd(again.customPart), ToStd(event.customPart));
  });
}

// A default-built record has a zero head, the date 1601, month 0, day 1 for both times, and empty
// byte fields.
TEST(EventRecordTest, FreshRecordHasAZeroHeadAtTheDefaultDate) {
  const UserAuthenticationSucceededEvent record;
  EXPECT_EQ(record.type, 0u);
  EXPECT_EQ(record.eventId, 0u);
  EXPECT_EQ(record.diskId, platform::GUID{});
  EXPECT_EQ(record.eventTime, (system::DateTime{1601, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(record.recordTime, record.eventTime);
  EXPECT_TRUE(record.credentialId.empty());
}

// Caller values 0, 1, 2 and 128 map to stored credential types. Value 3 is refused with
// kUnexpected and a trace naming it, and the output is left as it was.
TEST(CredentialTypeTest, CallerValuesConvertOrAreRefused) {
  const std::pair<std::uint32_t, CredentialType> accepted[] = {
      {0, CredentialType::kNone}, {1, CredentialType::kPassword}, {2, CredentialType::kToken}, {128, CredentialType::kOther}};
  for (const auto& [caller, stored] : accepted) {
    CredentialType converted = CredentialType::kToken;
    EXPECT_EQ(ConvertCredentialType(caller, converted), 0);
    EXPECT_EQ(converted, stored);
  }
  streams::test::CapturingTracer tracer;
  CredentialType kept = CredentialType::kToken;
  EXPECT_EQ(ConvertCredentialType(3, kept), ulo::result::kUnexpected);
  EXPECT_TRUE(tracer.Contains("Unexpected credential type:3"));
  EXPECT_EQ(kept, CredentialType::kToken);
}

}  // namespace
}  // namespace fde::audit::test
