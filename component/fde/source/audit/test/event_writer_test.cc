// The event writer over a real audit area: what each Put stores, what it refuses, the ring
// when it is full, and what a failure or a power cut at any write leaves in the log.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/event_writer_creator.h"
#include "audit/serializer_creator.h"
#include "audit_area_fixture.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::audit::test {
namespace {

using streams::test::CapturingTracer;

// Serializes the expected records and reads the heads of stored items, so the stored and expected
// bytes come from the same encoder.
const v10::Serializer kSerializer;

// A UTF-16 text with its terminator, as the callers hold it.
Utf16Text Text(const std::u16string& text) {
  // Appends a NUL unit after the text, so the writer is tested with terminated input.
  Utf16Text out;
  for (const char16_t unit : text) out.append(unit);
  out.append(u'\0');
  return out;
}

// An 8-bit text with its terminator.
ByteVector Cstr(const std::string& text) {
  // size() + 1 also copies the NUL that std::string keeps after its data.
  ByteVector out;
  out.append(reinterpret_cast<const std::uint8_t*>(text.data()),
             reinterpret_cast<const std::uint8_t*>(text.data()) + text.size() + 1);
  return out;
}

// Builds a writer over the given area that takes its event and record times from clock.
std::shared_ptr<IEventWriter> MakeWriter(const std::shared_ptr<streams::ISectorStream>& area,
                                         const std::shared_ptr<system::DatetimeProvider>& clock) {
  std::shared_ptr<IEventWriter> writer;
  RequireSuccess(EventWriterCreator::CreateEventWriter(area, clock, &writer), "Creating the event writer");
  return writer;
}

// The blob a Put must store: a record of type R with `head` and the fields `fill` sets.
using ExpectedBlob = std::function<std::vector<std::uint8_t>(const BaseEvent& head)>;

// Builds the expected blob: the head is copied into the BaseEvent part, the type comes from
// TypeIdOf<R>, fill sets the fields, and the record is serialized. The test then compares bytes,
// not decoded fields.
template <class R>
ExpectedBlob Expect(std::function<void(R&)> fill = [](R&) {}) {
  return [fill](const BaseEvent& head) {
    R record;
    static_cast<BaseEvent&>(record) = head;
    record.type = TypeIdOf<R>();
    fill(record);
    ByteVector blob;
    RequireSuccess(SerializationHelper::Serialize(kSerializer, record, blob), "Serializing the expected record");
    return ToStd(blob);
  };
}

// A named call on the writer together with the blob it must leave as a ring item.
struct PutCase {
  const char* name;
  std::function<ulo::ResultCode(IEventWriter&)> put;
  ExpectedBlob expected;
};

std::vector<PutCase> PutCases() {
  // The last byte is nonzero, so all 64 bytes must be kept, with nothing cut at a terminator.
  static const std::uint8_t kVersion64[64] = {'9', '.', '8', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F};
  return {
      {"storage created", [](IEventWriter& w) { return w.PutStorageCreatedEvent(1); },
       Expect<StorageCreatedEvent>([](auto& r) { r.value = 1; })},
      {"storage corrupted", [](IEventWriter& w) { return w.PutStorageCorruptedEvent(5, ~0ull); },
       Expect<StorageCorruptedEvent>([](auto& r) {
         r.value1 = 5;
         // The largest 64-bit value must survive the round trip.
         r.value2 = ~0ull;
       })},
      {"conversion started",
       [](IEventWriter& w) { return w.PutDiskConversionStartedEvent(1, 2, 3, 0x100000000ull, 4); },
       Expect<DiskConversionStartedEvent>([](auto& r) {
         r.code1 = 1;
         r.code2 = 2;
         r.code3 = 3;
         // Needs bit 32, so a field cut to 32 bits would fail.
         r.value = 0x100000000ull;
         r.code4 = 4;
       })},
      {"conversion status", [](IEventWriter& w) { return w.PutDiskConversionStatusChangedEvent(6, 7, 8, 9, 10); },
       Expect<DiskConversionStatusChangedEvent>([](auto& r) {
         r.code1 = 6;
         r.code2 = 7;
         r.code3 = 8;
         r.value1 = 9;
         r.value2 = 10;
       })},
      {"conversion area failed",
       [](IEventWriter& w) { return w.PutDiskConversionAreaFailedEvent(1, 2, 3, 4, 5, 6, 7, -2); },
       Expect<DiskConversionAreaFailedEvent>([](auto& r) {
         r.code1 = 1;
         r.code2 = 2;
         r.code3 = 3;
         r.value1 = 4;
         r.value2 = 5;
         r.value3 = 6;
         r.value4 = 7;
         // A negative value checks that signedValue keeps its sign.
         r.signedValue = -2;
       })},
      {"disk unlocked", [](IEventWriter& w) { return w.PutDiskUnlockedEvent(); }, Expect<DiskUnlockedEvent>()},
      {"authentication data changed", [](IEventWriter& w) { return w.PutDiskAuthenticationDataChangedEvent(); },
       Expect<DiskAuthenticationDataChangedEvent>()},
      {"preboot started, short version",
       [](IEventWriter& w) { return w.PutPrebootStartedEvent(reinterpret_cast<const std::uint8_t*>("1.2.3"), 5); },
       Expect<PrebootStartedEvent>([](auto& r) { std::memcpy(r.version.data(), "1.2.3", 5); })},
      {"preboot started, 64 bytes", [](IEventWriter& w) { return w.PutPrebootStartedEvent(kVersion64, 64); },
       Expect<PrebootStartedEvent>([](auto& r) { std::memcpy(r.version.data(), kVersion64, 64); })},
      {"preboot finished", [](IEventWriter& w) { return w.PutPrebootFinishedEvent(0xDEADBEEF); },
       Expect<PrebootFinishedEvent>([](auto& r) { r.code = 0xDEADBEEF; })},
      {"password failed", [](IEventWriter& w) { return w.PutUserAuthenticationByPasswordFailedEvent(Text(u"Bob")); },
       Expect<UserAuthenticationFailedEvent>([](auto& r) {
         // The terminator that Text appended is not stored.
         r.basicCredentialInfo = Utf16("Bob");
         r.credentialType = 1;
       })},
      {"password failed, empty login",
       [](IEventWriter& w) { return w.PutUserAuthenticationByPasswordFailedEvent(Utf16Text{}); },
       Expect<UserAuthenticationFailedEvent>([](auto& r) { r.credentialType = 1; })},
      {"password failed, login of the terminator alone",
       [](IEventWriter& w) { return w.PutUserAuthenticationByPasswordFailedEvent(Text(u"")); },
       Expect<UserAuthenticationFailedEvent>([](auto& r) { r.credentialType = 1; })},
      {"password succeeded",
       [](IEventWriter& w) {
         return w.PutUserAuthenticationByPasswordSucceededEvent(Text(u"B\u00F6b"), Bytes({'c', 'i'}), Bytes({1, 2, 3}));
       },
       Expect<UserAuthenticationSucceededEvent>([](auto& r) {
         // The stored login holds the UTF-16 units low byte first with no terminator; U+00F6
         // becomes 0xF6, 0.
         r.basicCredentialInfo = Bytes({'B', 0, 0xF6, 0, 'b', 0});
         r.userId = Bytes({1, 2, 3});
         // The second argument becomes the credential id and the third the user id.
         r.credentialId = Bytes({'c', 'i'});
         r.credentialType = 1;
       })},
      {"token failed",
       [](IEventWriter& w) { return w.PutUserAuthenticationByTokenFailedEvent(Cstr("basic"), Cstr("ext")); },
       Expect<UserAuthenticationFailedEvent>([](auto& r) {
         // Cstr's terminators are dropped; token calls store credential type 2 and password calls
         // type 1.
         r.basicCredentialInfo = Bytes({'b', 'a', 's', 'i', 'c'});
         r.extendedCredentialInfo = Bytes({'e', 'x', 't'});
         r.credentialType = 2;
       })},
      {"token succeeded",
       [](IEventWriter& w) {
         // An empty second argument leaves the extended info empty.
         return w.PutUserAuthenticationByTokenSucceededEvent(Cstr("b"), ByteVector{}, Bytes({'c'}), Bytes({'u'}));
       },
       Expect<UserAuthenticationSucceededEvent>([](auto& r) {
         r.basicCredentialInfo = Bytes({'b'});
         r.userId = Bytes({'u'});
         r.credentialId = Bytes({'c'});
         r.credentialType = 2;
       })},
      {"account changed",
       [](IEventWriter& w) { return w.PutAuthenticationDataAccountChangedEvent(Bytes({9, 8}), Text(u"Al"), 5); },
       Expect<AuthenticationDataAccountChangedEvent>([](auto& r) {
         r.userId = Bytes({9, 8});
         r.loginName = Utf16("Al");
         r.code = 5;
       })},
      {"account credentials changed, other type",
       [](IEventWriter& w) {
         return w.PutAuthenticationDataAccountCredentialsChangedEvent(Bytes({7}), Text(u"Al"), 128, 0xFFFF, 6);
       },
       Expect<AuthenticationDataAccountCredentialsChangedEvent>([](auto& r) {
         r.userId = Bytes({7});
         r.loginName = Utf16("Al");
         // The input type 128 is stored as type 4, and the fourth argument, 0xFFFF, is not part of
         // the record.
         r.credentialType = 4;
         r.code = 6;
       })},
      {"access recovery started", [](IEventWriter& w) { return w.PutAccessRecoveryStartedEvent(); },
       Expect<AccessRecoveryStartedEvent>()},
      {"access recovery succeeded",
       [](IEventWriter& w) { return w.PutAccessRecoverySucceededEvent(Bytes({'i', 'd'}), Text(u"x")); },
       Expect<AccessRecoverySucceededEvent>([](auto& r) {
         r.userId = Bytes({'i', 'd'});
         r.loginName = Utf16("x");
       })},
      {"access recovery failed", [](IEventWriter& w) { return w.PutAccessRecoveryFailedEvent(); },
       Expect<AccessRecoveryFailedEvent>()},
      {"sso available", [](IEventWriter& w) { return w.PutSsoCredentialsAvailableEvent(Bytes({'s'}), 19); },
       Expect<SsoCredentialsAvailableEvent>([](auto& r) {
         r.userId = Bytes({'s'});
         r.code = 19;
       })},
      {"sso synchronized", [](IEventWriter& w) { return w.PutSsoCredentialsSynchronizedEvent(ByteVector{}, 20); },
       Expect<SsoCredentialsSynchronizedEvent>([](auto& r) { r.code = 20; })},
      {"update initiated", [](IEventWriter& w) { return w.PutUpdateInitiatedEvent(); }, Expect<UpdateInitiatedEvent>()},
      {"update completed", [](IEventWriter& w) { return w.PutUpdateCompletedEvent(); }, Expect<UpdateCompletedEvent>()},
      {"update rolled back", [](IEventWriter& w) { return w.PutUpdateRolledBackEvent(); },
       Expect<UpdateRolledBackEvent>()},
      {"compatibility check", [](IEventWriter& w) { return w.PutCompatibilityCheckStatusChangedEvent(1, 0x80000000); },
       Expect<CompatibilityCheckStatusChangedEvent>([](auto& r) {
         r.code1 = 1;
         // A value with only the top bit set must come back unchanged.
         r.code2 = 0x80000000;
       })},
  };
}

// The head every Put must write: format version 3, the log's disk id, and the same time as both
// event and record time.
BaseEvent ExpectedHead(std::uint64_t id, const system::DateTime& time) {
  BaseEvent head;
  head.version = 3;
  head.eventId = id;
  head.diskId = SampleDiskId();
  head.eventTime = time;
  head.recordTime = time;
  return head;
}

// Runs every Put in order on one log, then checks each ring item byte for byte against its
// expected blob. Since the new log's last id is 1, item i carries id 2 + i.
TEST(EventWriter, EveryPutStoresItsRecordWithTheNextId) {
  Area area(512);
  ASSERT_TRUE(CreateLog(area.memory));
  const auto writer = MakeWriter(area.memory, std::make_shared<StepClock>(SampleTime()));
  const std::vector<PutCase> cases = PutCases();
  for (const PutCase& c : cases) ASSERT_EQ(c.put(*writer), 0) << c.name;

  const LogState log = Reopen(area.memory->bytes());
  ASSERT_EQ(log.items.size(), cases.size());
  EXPECT_EQ(log.event_id, 1 + cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(log.items[i], cases[i].expected(ExpectedHead(2 + i, SampleTime()))) << cases[i].name;
  }
}

// The clock advances 1 ms per read, so the two times show the order of the reads: 123 when the
// record is prepared and 124 when the write starts.
TEST(EventWriter, FirstEventOfANewLogCarriesTheLogsDiskIdAndBothTimesInOrder) {
  Area area(128);
  ASSERT_TRUE(CreateLog(area.memory));
  const auto clock = std::make_shared<StepClock>(SampleTime(), 1);
  CapturingTracer tracer;
  ASSERT_EQ(MakeWriter(area.memory, clock)->PutStorageCreatedEvent(1), 0);

  const LogState log = Reopen(area.memory->bytes());
  ASSERT_EQ(log.items.size(), 1u);
  EXPECT_EQ(log.event_id, 2u);
  const auto record = DecodeItem<StorageCreatedEvent>(log, 0);
  EXPECT_EQ(record.type, 1u);
  EXPECT_EQ(record.BaseEvent::version, 3u);
  EXPECT_EQ(record.eventId, 2u);
  EXPECT_EQ(record.value, 1u);
  EXPECT_EQ(record.diskId, SampleDiskId());
  EXPECT_EQ(record.eventTime.millisecond, 123);  // read when the record was prepared
  EXPECT_EQ(record.recordTime.millisecond, 124);  // read when the write started
  EXPECT_EQ(clock->reads, 2);
  EXPECT_TRUE(tracer.Contains("EventWriter<3>::FinishEvent("));
  EXPECT_TRUE(tracer.Contains("): Event ID=2, Type=1, Date=2024.01.05-13:07:09,124,000"));
  EXPECT_TRUE(tracer.Contains("EventWriter<3>::PutStorageCreatedEvent("));
  // A ring with room evicts nothing, so no merge line appears.
  EXPECT_EQ(tracer.Count("Merged audit events="), 0u);
}

// Arguments refused after the clock was read: nothing reaches the area.
TEST(EventWriter, RefusedArgumentsLeaveTheAreaUntouched) {
  struct Case {
    const char* name;
    std::function<ulo::ResultCode(IEventWriter&)> put;
    ulo::ResultCode code;
    std::vector<const char*> lines;
  };
  // 65 bytes, one more than the 64 the version field holds.
  const std::uint8_t bytes[65] = {};
  const std::vector<Case> cases = {
      {"null version", [](IEventWriter& w) { return w.PutPrebootStartedEvent(nullptr, 0); },
       ulo::result::kInvalidArgument, {"code, message: Invalid version."}},
      {"65 version bytes", [&](IEventWriter& w) { return w.PutPrebootStartedEvent(bytes, 65); },
       ulo::result::kInvalidArgument, {"code, message: Invalid version size!"}},
      {"credential type 3",
       [](IEventWriter& w) {
         return w.PutAuthenticationDataAccountCredentialsChangedEvent(Bytes({1}), Text(u"a"), 3, 0, 0);
       },
       ulo::result::kUnexpected,
       {"code, message: Unexpected credential type:3", "code, message: Failed to convert credential type"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area area(128);
    ASSERT_TRUE(CreateLog(area.memory));
    const Image before = area.memory->bytes();
    const auto clock = std::make_shared<StepClock>(SampleTime());
    CapturingTracer tracer;
    EXPECT_EQ(c.put(*MakeWriter(area.faulty, clock)), c.code);
    // The clock is read before the arguments are checked, yet a refused Put still writes nothing.
    EXPECT_EQ(clock->reads, 1);
    for (const char* line : c.lines) EXPECT_TRUE(tracer.Contains(line)) << line;
    // The counting stream sees no write at all, not even the opening of the container.
    EXPECT_EQ(area.faulty->write_count(), 0u);
    EXPECT_EQ(area.memory->bytes(), before);
  }
}

// Both refusals must leave the output pointer as it was.
TEST(EventWriter, CreatorRefusesAMissingStorageOrClock) {
  Area area(128);
  const auto clock = std::make_shared<StepClock>(SampleTime());
  const auto kept = MakeWriter(area.memory, clock);
  std::shared_ptr<IEventWriter> out = kept;
  CapturingTracer tracer;
  EXPECT_EQ(EventWriterCreator::CreateEventWriter(nullptr, clock, &out), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("code, message: Invalid storage object"));
  EXPECT_TRUE(tracer.Contains("code, message: Failed to initialize object"));
  EXPECT_EQ(EventWriterCreator::CreateEventWriter(area.memory, nullptr, &out), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("code, message: Invalid time provider object"));
  EXPECT_EQ(out, kept);
}

// Rewrites the stored header through `change`.
void ChangeHeader(const std::shared_ptr<streams::ISectorStream>& area, const std::function<void(v10::IHeader&)>& change) {
  // Opens the container, loads the header through LoadForWrite, applies change and saves the
  // header to the container's data stream. Closing stores the change in the area.
  ft::v10::WriteableContainer container;
  std::shared_ptr<v10::IHeader> header;
  std::shared_ptr<IBuffer> ring;
  ASSERT_EQ(container.Open(area), 0);
  ASSERT_EQ(DataHelper::LoadForWrite(container.GetDataStream(), &header, &ring), 0);
  change(*header);
  ASSERT_EQ(header->SaveHeader(*container.GetDataStream()), 0);
  ASSERT_EQ(container.Close(), 0);
}

// A failed write is rolled back whole and consumes no id.
TEST(EventWriter, FailedWritesLeaveTheLogAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Area&)> prepare;
    std::function<ulo::ResultCode(IEventWriter&)> put;
    ulo::ResultCode code;
    const char* line;
  };
  // Three points of failure: opening the container, choosing the serializer from the header's
  // version, and pushing a blob that does not fit in a slot.
  const std::vector<Case> cases = {
      {"no container on the area", [](Area&) {}, [](IEventWriter& w) { return w.PutStorageCreatedEvent(1); },
       ulo::result::kInvalidSignature, "code, message: Failed to open container"},
      {"unknown serializer version",
       [](Area& a) {
         ASSERT_TRUE(CreateLog(a.memory));
         ChangeHeader(a.memory, [](v10::IHeader& h) { h.SetSerializerVersion(0x20000); });
       },
       [](IEventWriter& w) { return w.PutStorageCreatedEvent(1); }, ulo::result::kInvalidVersion,
       "code, message: Failed to create serializer"},
      {"blob longer than a slot",
       [](Area& a) {
         ASSERT_TRUE(CreateLog(a.memory));
         // One stored event first, so the log being compared is not empty.
         ASSERT_EQ(MakeWriter(a.memory, std::make_shared<StepClock>(SampleTime()))->PutDiskUnlockedEvent(), 0);
       },
       [](IEventWriter& w) {
         // 176 fixed bytes, 13 for the type, 15 for each array's prefix and 815 text bytes: 1034.
         return w.PutUserAuthenticationByTokenFailedEvent(Cstr(std::string(815, 'x')), ByteVector{});
       },
       ulo::result::kInvalidArgument, "code, message: Failed to push event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area area(128);
    c.prepare(area);
    const Image before = area.memory->bytes();
    const LogState old_log = Reopen(before);
    const auto clock = std::make_shared<StepClock>(SampleTime());
    {
      CapturingTracer tracer;
      EXPECT_EQ(c.put(*MakeWriter(area.memory, clock)), c.code);
      EXPECT_TRUE(tracer.Contains(c.line));
      EXPECT_TRUE(tracer.Contains("code, message: Failed to finish event"));
    }
    EXPECT_EQ(Reopen(area.memory->bytes()), old_log);
    // With no log on the area, the raw bytes must also be unchanged.
    if (!old_log.present) {
      EXPECT_EQ(area.memory->bytes(), before);
      continue;
    }
    // The next write gets the id the failed one would have had.
    ChangeHeader(area.memory, [](v10::IHeader& h) { h.SetSerializerVersion(0x10000); });
    ASSERT_EQ(MakeWriter(area.memory, clock)->PutStorageCreatedEvent(7), 0);
    const LogState log = Reopen(area.memory->bytes());
    // The next id follows straight on from the old last id, so the failed Put used none.
    EXPECT_EQ(log.event_id, old_log.event_id + 1);
    EXPECT_EQ(DecodeItem<StorageCreatedEvent>(log, log.items.size() - 1).eventId, old_log.event_id + 1);
  }
}

// A ring of 102 slots holds 101 items. Once full, a write evicts the 21 oldest (21 x 1024
// >= 103424 / 5) into one overflow record stored after the event.
TEST(EventWriter, FullRingEvictsAFifthIntoOneOverflowRecord) {
  // 102 slots hold 101 items, one fewer than the slot count.
  Area area(AreaSectorsForSlots(102));
  ASSERT_TRUE(CreateLog(area.memory));
  const auto writer = MakeWriter(area.memory, std::make_shared<StepClock>(SampleTime()));
  // Types 8, 9, 16 in turn: the record lists them in the order first met.
  const std::function<ulo::ResultCode()> puts[] = {[&] { return writer->PutDiskUnlockedEvent(); },
                                                   [&] { return writer->PutDiskAuthenticationDataChangedEvent(); },
                                                   [&] { return writer->PutAccessRecoveryStartedEvent(); }};
  // Fills the ring with ids 2 to 102.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(puts[i % 3](), 0) << i;
  LogState log = Reopen(area.memory->bytes());
  ASSERT_EQ(log.items.size(), 101u);
  ASSERT_EQ(log.event_id, 102u);

  CapturingTracer tracer;
  // The 102nd Put evicts ids 2 to 22, then stores its event as 103 and the overflow record as 104:
  // 101 - 21 + 2 = 82 items.
  ASSERT_EQ(writer->PutStorageCreatedEvent(1), 0);
  EXPECT_TRUE(tracer.Contains("): Merged audit events=21"));
  log = Reopen(area.memory->bytes());
  ASSERT_EQ(log.items.size(), 101u - 21 + 2);
  EXPECT_EQ(log.event_id, 104u);
  EXPECT_EQ(DecodeItem<DiskUnlockedEvent>(log, 0).eventId, 23u);
  EXPECT_EQ(DecodeItem<StorageCreatedEvent>(log, log.items.size() - 2).eventId, 103u);
  const auto overflow = DecodeItem<OverflowEvent>(log, log.items.size() - 1);
  EXPECT_EQ(overflow.eventId, 104u);
  EXPECT_EQ(overflow.BaseEvent::version, 3u);
  EXPECT_EQ(overflow.diskId, SampleDiskId());
  EXPECT_EQ(overflow.firstDeletedEventId, 2u);
  EXPECT_EQ(overflow.lastDeletedEventId, 22u);
  EXPECT_EQ(std::vector<std::uint32_t>(overflow.deletedEventTypeIds.begin(), overflow.deletedEventTypeIds.end()),
            (std::vector<std::uint32_t>{8, 9, 16}));

  // Later evictions: the first one whose victims include that record carries its range and
  // types forward.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(writer->PutCompatibilityCheckStatusChangedEvent(1, 2), 0);
    log = Reopen(area.memory->bytes());
    const std::vector<std::uint8_t>& last = log.items.back();
    if (HeadOf(kSerializer, Bytes(last)).type != 3) continue;
    const auto newest = DecodeItem<OverflowEvent>(log, log.items.size() - 1);
    const std::vector<std::uint32_t> types(newest.deletedEventTypeIds.begin(), newest.deletedEventTypeIds.end());
    if (std::find(types.begin(), types.end(), 3u) == types.end()) {
      EXPECT_GT(newest.firstDeletedEventId, 22u);
      continue;
    }
    EXPECT_EQ(newest.firstDeletedEventId, 2u);
    EXPECT_EQ(newest.lastDeletedEventId, HeadOf(kSerializer, Bytes(log.items[0])).eventId - 1);
    EXPECT_EQ(types, (std::vector<std::uint32_t>{8, 9, 16, 1, 3, 24}));
    return;
  }
  // If 200 writes never evict the first overflow record, the merge was never checked.
  FAIL() << "no overflow record was ever evicted";
}

// The flush is the commit point: when only the close after it fails, the event is stored
// and the write reports success.
TEST(EventWriter, CloseFailureAfterTheFlushReportsTheWriteAsDone) {
  Area area(128);
  ASSERT_TRUE(CreateLog(area.memory));
  const Image image = area.memory->bytes();
  const auto clock = std::make_shared<StepClock>(SampleTime());
  // A run on a copy counts the writes of a successful Put, so the failing run can pick the last
  // one.
  Area counted(image);
  ASSERT_EQ(MakeWriter(counted.faulty, clock)->PutStorageCreatedEvent(1), 0);
  const LogState stored = Reopen(counted.memory->bytes());
  ASSERT_EQ(stored.event_id, 2u);

  // The close writes the master's header once more and replicates; its last write fails.
  Area failing(image);
  failing.faulty->FailWrite(counted.faulty->write_count() - 1);
  CapturingTracer tracer;
  EXPECT_EQ(MakeWriter(failing.faulty, clock)->PutStorageCreatedEvent(1), 0);
  EXPECT_TRUE(tracer.Contains("code, message: Failed to close FT container!"));
  EXPECT_TRUE(tracer.Contains("code, message: Failed to close container"));
  EXPECT_TRUE(tracer.Contains("EventWriter<3>::PutStorageCreatedEvent"));
  // The failed close leaves exactly the log of the successful run.
  EXPECT_EQ(Reopen(failing.memory->bytes()), stored);
}

// Whichever single write of a Put fails, a Put reported as failed left the log without its
// event and one reported as done stored it: the sealing of the master volume is the commit
// point, and a failed copy to the other after it is repaired by the next open. In a full
// ring the Put also evicts and stores an overflow record. The master is the first volume
// unless that one was lost, when the open elects the second and the seal is written there.
TEST(EventWriter, EveryFailedWriteOfAPutIsReportedAsTheLogHoldsIt) {
  struct Case {
    const char* name;
    bool full;
    bool first_volume_lost;
  };
  const Case cases[] = {
      {"ring with room", false, false},
      {"full ring", true, false},
      {"ring with room, master is the second volume", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 8 slots hold 7 items, so after the 7 Puts below, the next Put must evict.
    Area area(c.full ? AreaSectorsForSlots(8) : 128);
    ASSERT_TRUE(CreateLog(area.memory));
    const auto clock = std::make_shared<StepClock>(SampleTime());
    for (int i = 0; c.full && i < 7; ++i) ASSERT_EQ(MakeWriter(area.memory, clock)->PutDiskUnlockedEvent(), 0);
    Image image = area.memory->bytes();
    if (c.first_volume_lost) {
      const LogState sound = Reopen(image);
      // With the first volume zeroed, the log must still open unchanged from the second volume.
      // The Put under test then seals that volume.
      image = WithFirstVolumeZeroed(image);
      CapturingTracer tracer;
      ASSERT_EQ(Reopen(image), sound);  // the second volume alone holds the log
      ASSERT_TRUE(tracer.Contains("Failed to load volume. Skipping..."));
    }
    // Returns the log as it stands after a Put that succeeds, for the checks below.
    const LogState new_log = ExpectReportedResultAfterEveryFailedWrite(
        image, [&](const auto& stream) { return MakeWriter(stream, clock)->PutStorageCreatedEvent(1); });
    ASSERT_FALSE(new_log.items.empty());
    // In a full ring the last item is the overflow record (type 3); otherwise it is the
    // StorageCreated event (type 1).
    EXPECT_EQ(HeadOf(kSerializer, Bytes(new_log.items.back())).type, c.full ? 3u : 1u);
  }
}

// A power cut after any single write of a Put: the next open finds the log without the
// event (last id 1) or with event 2 whole, header and ring always agreeing.
TEST(EventWriter, PowerCutAtEveryWriteOfAPutLeavesOldOrNewLog) {
  // A torn cut also leaves the write under way partly done, not only the writes before it.
  for (const bool torn : {false, true}) {
    SCOPED_TRACE(torn ? "torn" : "clean cut");
    Area area(128);
    ASSERT_TRUE(CreateLog(area.memory));
    const auto clock = std::make_shared<StepClock>(SampleTime());
    const LogState new_log = ExpectOldOrNewAfterEveryPowerCut(
        area.memory->bytes(), [&](const auto& stream) { MakeWriter(stream, clock)->PutStorageCreatedEvent(1); }, torn);
    // The new log holds exactly event 2 and reports 2 as its last id.
    EXPECT_EQ(new_log.event_id, 2u);
    EXPECT_EQ(new_log.items.size(), 1u);
  }
}

}  // namespace
}  // namespace fde::audit::test
