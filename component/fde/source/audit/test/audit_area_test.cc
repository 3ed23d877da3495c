// The whole log on an audit area: container, event-log header and ring together, as each
// write uses them (open, load, change, save the header, close), and what a power cut at any
// write of such a cycle leaves for the next open.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "audit/data_helper.h"
#include "audit/ft/container.h"
#include "audit/storage.h"
#include "audit/v10/merger.h"
#include "audit_area_fixture.h"

namespace fde::audit::test {
namespace {

const v10::Serializer kSerializer;

// One event write as the writer makes it: the event gets N + 1, an overflow record N + 2.
bool PushEvent(const std::shared_ptr<streams::ISectorStream>& area, std::uint32_t type = 8,
               std::uint32_t* merged = nullptr) {
  ft::v10::WriteableContainer container;
  std::shared_ptr<v10::IHeader> header;
  std::shared_ptr<IBuffer> ring;
  std::shared_ptr<IStorage> storage;
  if (container.Open(area) != 0 || DataHelper::LoadForWrite(container.GetDataStream(), &header, &ring) != 0 ||
      StorageCreator::CreateStorage(header, ring, storage) != 0) {
    return false;
  }
  const std::uint64_t last = header->GetEventId();
  platform::GUID disk_id;
  header->GetDiskId(&disk_id);
  v10::Merger merger(3, last + 2, disk_id, std::make_shared<v10::Serializer>(), std::make_shared<FixedClock>());
  if (storage->Push(EventBlob(kSerializer, last + 1, type), merger) != 0) return false;
  header->SetEventId(merger.GetMergedCount() != 0 ? last + 2 : last + 1);
  if (merged != nullptr) *merged = merger.GetMergedCount();
  return header->SaveHeader(*container.GetDataStream()) == 0 && container.Close() == 0;
}

// A reader's step: the oldest event moves into the header.
bool TakeFront(const std::shared_ptr<streams::ISectorStream>& area) {
  ft::v10::WriteableContainer container;
  std::shared_ptr<v10::IHeader> header;
  std::shared_ptr<IBuffer> ring;
  std::shared_ptr<IStorage> storage;
  ByteVector front;
  return container.Open(area) == 0 && DataHelper::LoadForWrite(container.GetDataStream(), &header, &ring) == 0 &&
         StorageCreator::CreateStorage(header, ring, storage) == 0 && storage->GetFront(&front) == 0 &&
         header->SaveHeader(*container.GetDataStream()) == 0 && container.Close() == 0;
}

std::uint64_t WrittenEventCount(const LogState& log) {
  return log.items.size() + (log.has_held ? 1 : 0);
}

TEST(AuditArea, RealAreaHoldsAbout1020Slots) {
  // The container's two volumes share the area, so the log's data stream is about half of it.
  Area area(0x200A00 / 512);
  ASSERT_TRUE(CreateLog(area.memory));
  LogState log = Reopen(area.memory->bytes());
  ASSERT_TRUE(log.present);
  const std::uint32_t slots = log.state.size / 1024;
  EXPECT_GE(slots, 1015u);
  EXPECT_LE(slots, 1024u);
  EXPECT_EQ(log.event_id, 1u);
  EXPECT_TRUE(log.items.empty());

  // Fill it, then one more write evicts a fifth of the capacity into one record.
  for (std::uint32_t i = 0; i < slots - 1; ++i) ASSERT_TRUE(PushEvent(area.memory)) << i;
  std::uint32_t merged = 0;
  ASSERT_TRUE(PushEvent(area.memory, 10, &merged));
  const std::uint32_t capacity = (slots - 1) * 1024;
  EXPECT_EQ(merged, (capacity / 5 + 1023) / 1024);
  log = Reopen(area.memory->bytes());
  EXPECT_EQ(log.items.size(), slots - 1 - merged + 2);
  EXPECT_EQ(log.event_id, std::uint64_t{slots} + 2);
  const OverflowEvent record = OverflowOf(kSerializer, Bytes(log.items.back()));
  EXPECT_EQ(record.firstDeletedEventId, 2u);
  EXPECT_EQ(record.lastDeletedEventId, 1u + merged);
}

struct Cycle {
  const char* name;
  // The area before the cycle.
  std::function<void(Area&)> prepare;
  std::function<bool(const std::shared_ptr<streams::ISectorStream>&)> run;
};

// A small area: 64 sectors give 13 slots.
constexpr std::uint64_t kSmallArea = 64;

void WithEvents(Area& area, int count) {
  ASSERT_TRUE(CreateLog(area.memory));
  for (int i = 0; i < count; ++i) ASSERT_TRUE(PushEvent(area.memory));
}

std::vector<Cycle> Cycles() {
  return {
      {"create on a blank area", [](Area&) {}, [](const auto& s) { return CreateLog(s); }},
      {"create over a log", [](Area& a) { WithEvents(a, 3); }, [](const auto& s) { return CreateLog(s); }},
      {"push", [](Area& a) { WithEvents(a, 2); }, [](const auto& s) { return PushEvent(s); }},
      {"push that merges", [](Area& a) { WithEvents(a, 12); }, [](const auto& s) { return PushEvent(s); }},
      {"header save of a taken event", [](Area& a) { WithEvents(a, 4); }, &TakeFront},
  };
}

// Runs the cycle once in full to learn its writes, then cuts the power after each of them
// (and, with `torn`, tears the first lost write in the middle): the next open finds the log
// as it was or as the cycle left it, whole, and its volumes agree again.
void CheckPowerCuts(const Cycle& cycle, std::uint64_t sectors, bool torn) {
  SCOPED_TRACE(cycle.name);
  Area before(sectors);
  cycle.prepare(before);
  const Image image = before.memory->bytes();
  const LogState old_log = Reopen(image);

  Area complete(image);
  ASSERT_TRUE(cycle.run(complete.faulty));
  const std::uint64_t writes = complete.faulty->write_count();
  const LogState new_log = Reopen(complete.memory->bytes());
  ASSERT_TRUE(new_log.present);
  ASSERT_NE(new_log, old_log);

  std::uint64_t found_old = 0;
  std::uint64_t found_new = 0;
  for (std::uint64_t cut = 0; cut < writes; ++cut) {
    SCOPED_TRACE(cut);
    Area area(image);
    area.faulty->PowerCutAfterWrites(cut, torn ? std::optional<std::uint32_t>(300) : std::nullopt);
    cycle.run(area.faulty);
    Image repaired;
    const LogState found = Reopen(area.memory->bytes(), &repaired);
    EXPECT_TRUE(found == old_log || found == new_log)
        << "found " << WrittenEventCount(found) << " events, id " << found.event_id;
    found_old += found == old_log;
    found_new += found == new_log;
    // What the repair wrote is the whole of it: reading the repaired area again agrees.
    EXPECT_EQ(Reopen(repaired), found);
  }
  // The cuts fall on both sides of the moment the new log becomes the durable one.
  EXPECT_GT(found_old, 0u);
  EXPECT_GT(found_new, 0u);
}

TEST(AuditArea, PowerCutAtEveryWriteLeavesOldOrNewLog) {
  for (const Cycle& cycle : Cycles()) CheckPowerCuts(cycle, kSmallArea, false);
}

TEST(AuditArea, TornWritesLeaveOldOrNewLog) {
  for (const Cycle& cycle : Cycles()) CheckPowerCuts(cycle, kSmallArea, true);
}

// The same on a full-size area, where a merge moves a fifth of a thousand slots.
TEST(AuditArea, PowerCutMatrixOnAFullSizeArea) {
  const Cycle merge{"push that merges on a full-size area",
                    [](Area& a) {
                      ASSERT_TRUE(CreateLog(a.memory));
                      LogState log = Reopen(a.memory->bytes());
                      for (std::uint32_t i = 0; i + 1 < log.state.size / 1024; ++i) ASSERT_TRUE(PushEvent(a.memory));
                    },
                    [](const auto& s) { return PushEvent(s); }};
  for (const bool torn : {false, true}) {
    CheckPowerCuts(merge, 0x200A00 / 512, torn);
    for (const Cycle& cycle : Cycles()) CheckPowerCuts(cycle, 0x200A00 / 512, torn);
  }
}

}  // namespace
}  // namespace fde::audit::test
