// The audit subsystem end to end over audit areas: a new log with its first event as the
// deployment writes it, version recognition, the limits, and migration of a log into
// another area.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/iaudit_subsystem.h"
#include "audit_area_fixture.h"
#include "streams/test_support/capturing_tracer.h"

namespace fde::audit::test {
namespace {

using streams::test::CapturingTracer;

constexpr std::uint64_t kFullSizeArea = 0x200A00 / 512;

std::shared_ptr<IAuditSubsystem> MakeSubsystem() {
  std::shared_ptr<IAuditSubsystem> subsystem;
  RequireSuccess(CreateAuditSubsystem(std::make_shared<StepClock>(SampleTime()), &subsystem),
                 "Creating the audit subsystem");
  return subsystem;
}

std::shared_ptr<IEventWriter> WriterOn(IAuditSubsystem& subsystem, const std::shared_ptr<streams::ISectorStream>& area) {
  std::shared_ptr<IEventWriter> writer;
  RequireSuccess(subsystem.GetAuditEventWriter(area, &writer), "Getting the event writer");
  return writer;
}

// The deployment's road: a new log with first id 1, then the storage-created event. With
// AUDIT_AREA_IMAGE set the area is written to that file for the independent walker.
TEST(AuditSubsystem, NewLogWithItsFirstEventEndToEnd) {
  const auto subsystem = MakeSubsystem();
  Area area(kFullSizeArea);
  const platform::GUID disk_id = SampleDiskId();
  const std::uint64_t first_id = 1;
  ASSERT_EQ(subsystem->CreateNewStorage(&disk_id, &first_id, *area.memory), 0);
  ASSERT_EQ(WriterOn(*subsystem, area.memory)->PutStorageCreatedEvent(1), 0);

  std::shared_ptr<IEventFetcher> fetcher;
  ASSERT_EQ(subsystem->GetAuditEventFetcher(area.memory, &fetcher), 0);
  std::shared_ptr<IEventSerializer> serializer;
  ASSERT_EQ(subsystem->GetAuditEventSerializer(&serializer), 0);
  // Read from a copy: the fetcher moves the front event into the header.
  Area reader(area.memory->bytes());
  ASSERT_EQ(subsystem->GetAuditEventFetcher(reader.memory, &fetcher), 0);
  SerializedEvent front;
  ASSERT_EQ(fetcher->GetFrontEvent(front), 0);
  StorageCreatedEvent event;
  ASSERT_EQ(serializer->Deserialize(front, event), 0);
  EXPECT_EQ(event.type, 1u);
  EXPECT_EQ(event.BaseEvent::version, 3u);
  EXPECT_EQ(event.eventId, 2u);
  EXPECT_EQ(event.value, 1u);
  EXPECT_EQ(event.diskId, disk_id);
  EXPECT_EQ(event.eventTime, SampleTime());
  EXPECT_EQ(Reopen(area.memory->bytes()).event_id, 2u);

  std::uint32_t major = 0;
  std::uint32_t current = 0;
  ASSERT_EQ(subsystem->RecognizeVersion(*area.memory, &major, &current), 0);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(current, 1u);

  if (const char* path = std::getenv("AUDIT_AREA_IMAGE"); path != nullptr) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(area.memory->bytes().data()),
              static_cast<std::streamsize>(area.memory->bytes().size()));
    ASSERT_TRUE(out.good());
  }
}

TEST(AuditSubsystem, LimitsAndCreationChecks) {
  const auto subsystem = MakeSubsystem();
  std::uint32_t amount = 0;
  std::uint32_t size = 0;
  EXPECT_EQ(subsystem->GetMaximumAuditEventAmount(&amount), 0);
  EXPECT_EQ(subsystem->GetMaximumAuditEventLogSize(&size), 0);
  EXPECT_EQ(amount, 2048u);
  EXPECT_EQ(size, 2099712u);

  std::shared_ptr<IAuditSubsystem> none;
  CapturingTracer tracer;
  EXPECT_EQ(CreateAuditSubsystem(nullptr, &none), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("code, message: Invalid time provider"));
  EXPECT_TRUE(tracer.Contains("code, message: Failed to create audit subsystem"));
  EXPECT_EQ(none, nullptr);

  std::shared_ptr<IEventWriter> stub;
  EXPECT_EQ(subsystem->GetAuditEventWriterStub(&stub), 0);
  EXPECT_EQ(stub->PutStorageCreatedEvent(1), 0);
  std::shared_ptr<IEventWriter> writer;
  EXPECT_EQ(subsystem->GetAuditEventWriter(nullptr, &writer), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("code, message: Failed to create event writer"));
  std::shared_ptr<IEventFetcher> fetcher;
  EXPECT_EQ(subsystem->GetAuditEventFetcher(nullptr, &fetcher), ulo::result::kInvalidArgument);
  EXPECT_TRUE(tracer.Contains("code, message: Failed to create event fetcher"));

  // Two sectors per volume are too few; nothing is written before that check.
  Area small(6);
  const Image before = small.memory->bytes();
  const platform::GUID disk_id = SampleDiskId();
  const std::uint64_t first_id = 1;
  EXPECT_EQ(subsystem->CreateNewStorage(&disk_id, &first_id, *small.memory), ulo::result::kInvalidSize);
  EXPECT_EQ(small.memory->bytes(), before);
}

TEST(AuditSubsystem, RecognizeVersionRefusesWhatIsNotACurrentLog) {
  const auto subsystem = MakeSubsystem();
  struct Case {
    const char* name;
    std::function<void(Area&)> prepare;
    ulo::ResultCode code;
  };
  const std::vector<Case> cases = {
      {"no container", [](Area&) {}, ulo::result::kInvalidSignature},
      {"another header version",
       [](Area& a) {
         ASSERT_TRUE(CreateLog(a.memory));
         ft::v10::WriteableContainer container;
         ASSERT_EQ(container.Open(a.memory), 0);
         std::uint8_t version[4] = {0, 2, 0, 0};
         ASSERT_EQ(container.GetDataStream()->Write(v10::impl::offset::kHeaderVersion, 4, version), 0);
         ASSERT_EQ(container.Close(), 0);
       },
       ulo::result::kInvalidVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area area(128);
    c.prepare(area);
    std::uint32_t major = 77;
    std::uint32_t current = 77;
    CapturingTracer tracer;
    EXPECT_EQ(subsystem->RecognizeVersion(*area.memory, &major, &current), c.code);
    EXPECT_TRUE(tracer.Contains("code, message: Failed to load versions"));
    EXPECT_EQ(major, 77u);
    EXPECT_EQ(current, 77u);
  }
}

// An old log whose ring wraps (tail above head) and holds a taken event in its header:
// ten events written into 13 slots, six removed by a reader, eight more written (the ring
// is full again, twelve items) and the oldest taken.
Area WrappedOldLog() {
  Area area(64);
  if (!CreateLog(area.memory)) throw std::runtime_error("Creating the old log failed");
  const auto subsystem = MakeSubsystem();
  const auto writer = WriterOn(*subsystem, area.memory);
  std::shared_ptr<IEventFetcher> fetcher;
  RequireSuccess(subsystem->GetAuditEventFetcher(area.memory, &fetcher), "Getting the event fetcher");
  SerializedEvent front;
  for (int i = 0; i < 10; ++i) writer->PutStorageCreatedEvent(i);
  for (int i = 0; i < 6; ++i) fetcher->PopFrontEvent();
  for (int i = 0; i < 8; ++i) writer->PutPrebootFinishedEvent(static_cast<std::uint32_t>(i));
  fetcher->GetFrontEvent(front);
  return area;
}

TEST(AuditSubsystem, MigrationCopiesEveryEventIntoACompactNewLog) {
  const Area old_area = WrappedOldLog();
  const Image old_image = old_area.memory->bytes();
  const LogState old_log = Reopen(old_image);
  ASSERT_TRUE(old_log.has_held);
  ASSERT_GT(old_log.state.tail, old_log.state.head);
  ASSERT_EQ(old_log.items.size(), 12u);

  const auto subsystem = MakeSubsystem();
  Area new_area(256);
  CapturingTracer tracer;
  ASSERT_EQ(subsystem->Migrate(*old_area.memory, *new_area.memory), 0);
  EXPECT_TRUE(tracer.Contains("): Trying to copy 12 events."));
  EXPECT_EQ(old_area.memory->bytes(), old_image);

  const LogState new_log = Reopen(new_area.memory->bytes());
  EXPECT_EQ(new_log.items, old_log.items);
  EXPECT_EQ(new_log.held, old_log.held);
  EXPECT_TRUE(new_log.has_held);
  EXPECT_EQ(new_log.event_id, old_log.event_id);
  EXPECT_EQ(new_log.state.tail, 0u);
  EXPECT_EQ(new_log.state.head, 12u * 1024);
  std::uint32_t major = 0;
  std::uint32_t current = 0;
  ASSERT_EQ(subsystem->RecognizeVersion(*new_area.memory, &major, &current), 0);
  EXPECT_EQ(current, 1u);

  // Ids go on where the old log stopped, with the old disk id.
  ASSERT_EQ(WriterOn(*subsystem, new_area.memory)->PutDiskUnlockedEvent(), 0);
  const LogState grown = Reopen(new_area.memory->bytes());
  const BaseEvent head = HeadOf(v10::Serializer(), Bytes(grown.items.back()));
  EXPECT_EQ(head.eventId, old_log.event_id + 1);
  EXPECT_EQ(head.diskId, SampleDiskId());
}

// A new ring with exactly as many free slots as events is filled; with one slot fewer the
// copy is refused before it writes, and the new area keeps the log it held.
TEST(AuditSubsystem, MigrationIntoTooSmallALogFailsAndChangesNothing) {
  const Area old_area = WrappedOldLog();
  const Image old_image = old_area.memory->bytes();
  const auto subsystem = MakeSubsystem();
  for (const std::uint32_t free_slots : {12u, 11u}) {
    SCOPED_TRACE(free_slots);
    Area new_area(AreaSectorsForSlots(free_slots + 1));
    ASSERT_TRUE(CreateLog(new_area.memory, 500));
    ASSERT_EQ(WriterOn(*subsystem, new_area.memory)->PutUpdateInitiatedEvent(), 0);
    const LogState before = Reopen(new_area.memory->bytes());
    CapturingTracer tracer;
    const ulo::ResultCode rc = subsystem->Migrate(*old_area.memory, *new_area.memory);
    EXPECT_EQ(old_area.memory->bytes(), old_image);
    if (free_slots == 12) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Reopen(new_area.memory->bytes()).items.size(), 12u);
      continue;
    }
    EXPECT_EQ(rc, ulo::result::kOutOfSpace);
    EXPECT_TRUE(tracer.Contains(
        "code, message: Out of capacity of new storage! Amount to copy:12, storage capacity:11, storage size:11264, "
        "item size:1024"));
    EXPECT_TRUE(tracer.Contains("code, message: Failed to migrate data"));
    EXPECT_EQ(Reopen(new_area.memory->bytes()), before);
  }
}

TEST(AuditSubsystem, MigrationRefusals) {
  const auto subsystem = MakeSubsystem();
  Area area(64);
  ASSERT_TRUE(CreateLog(area.memory));
  const Image image = area.memory->bytes();
  {
    CapturingTracer tracer;
    EXPECT_EQ(subsystem->Migrate(*area.memory, *area.memory), ulo::result::kInvalidArgument);
    EXPECT_TRUE(tracer.Contains("code, message: Old and new storage point to the same object!"));
  }
  EXPECT_EQ(area.memory->bytes(), image);

  // An old event of a type without a record stops the whole copy.
  {
    ft::v10::WriteableContainer container;
    std::shared_ptr<v10::IHeader> header;
    std::shared_ptr<IBuffer> ring;
    ASSERT_EQ(container.Open(area.memory), 0);
    ASSERT_EQ(DataHelper::LoadForWrite(container.GetDataStream(), &header, &ring), 0);
    ASSERT_EQ(ring->PushItem(EventBlob(v10::Serializer(), 2, 8)), 0);
    ASSERT_EQ(ring->PushItem(EventBlob(v10::Serializer(), 3, 5)), 0);
    BufferState state;
    ring->GetState(&state);
    header->SetBufferState(state);
    ASSERT_EQ(header->SaveHeader(*container.GetDataStream()), 0);
    ASSERT_EQ(container.Close(), 0);
  }
  Area new_area(128);
  CapturingTracer tracer;
  EXPECT_EQ(subsystem->Migrate(*area.memory, *new_area.memory), ulo::result::kUnexpected);
  EXPECT_TRUE(tracer.Contains("code, message: Unexpected event type:5."));
  EXPECT_TRUE(tracer.Contains("code, message: Failed to copy data"));
}

// A power cut after any write of a migration: the old log reads as before, and the new area
// holds either no log or the whole migrated one.
TEST(AuditSubsystem, PowerCutDuringMigrationLeavesTheOldLogReadable) {
  const Area old_area = WrappedOldLog();
  const Image old_image = old_area.memory->bytes();
  const LogState old_log = Reopen(old_image);
  const auto subsystem = MakeSubsystem();
  Area complete(256);
  ASSERT_EQ(subsystem->Migrate(*old_area.memory, *complete.faulty), 0);
  const LogState migrated = Reopen(complete.memory->bytes());
  ASSERT_EQ(migrated.items, old_log.items);

  std::uint64_t found_none = 0;
  std::uint64_t found_migrated = 0;
  for (std::uint64_t cut = 0; cut < complete.faulty->write_count(); ++cut) {
    SCOPED_TRACE(cut);
    Area old_copy(old_image);
    Area new_area(256);
    new_area.faulty->PowerCutAfterWrites(cut);
    subsystem->Migrate(*old_copy.memory, *new_area.faulty);
    EXPECT_EQ(old_copy.memory->bytes(), old_image);
    EXPECT_EQ(Reopen(old_copy.memory->bytes()), old_log);
    const LogState found = Reopen(new_area.memory->bytes());
    EXPECT_TRUE(!found.present || found == migrated);
    found_none += !found.present;
    found_migrated += found == migrated;
  }
  EXPECT_GT(found_none, 0u);
  EXPECT_GT(found_migrated, 0u);
}

}  // namespace
}  // namespace fde::audit::test
