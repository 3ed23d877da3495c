#pragma once
// An audit-log area in memory behind a fault-injecting stream, and what a reader finds in
// the log stored on it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/data_helper.h"
#include "audit/ft/container.h"
#include "audit/ft/container_header.h"
#include "audit_log_fixture.h"
#include "streams/test_support/capturing_tracer.h"
#include "streams/test_support/fault_injecting_sector_stream.h"
#include "streams/test_support/memory_sector_stream.h"

namespace fde::audit::test {

using Image = std::vector<std::uint8_t>;

struct Area {
  explicit Area(std::uint64_t sectors) : memory(std::make_shared<streams::test::MemorySectorStream>(sectors)) {}
  explicit Area(const Image& image) : Area(image.size() / 512) { memory->bytes() = image; }
  std::shared_ptr<streams::test::MemorySectorStream> memory;
  std::shared_ptr<streams::test::FaultInjectingSectorStream> faulty =
      std::make_shared<streams::test::FaultInjectingSectorStream>(memory);
};

// What a reader finds in the log; `present` is false when no log can be opened.
struct LogState {
  bool present = false;
  std::uint64_t event_id = 0;
  BufferState state;
  std::vector<std::uint8_t> held;
  bool has_held = false;
  std::vector<std::vector<std::uint8_t>> items;
  friend bool operator==(const LogState&, const LogState&) = default;
};

inline LogState ReadLog(const std::shared_ptr<streams::IByteStream>& data) {
  LogState log;
  std::shared_ptr<v10::IHeader> header;
  std::shared_ptr<IBufferEnumerator> walker;
  if (DataHelper::LoadForEnumerate(data, &header, &walker) != 0) return log;
  log.present = true;
  log.event_id = header->GetEventId();
  header->GetBufferState(&log.state);
  log.has_held = header->HasEvent();
  ByteVector bytes;
  header->GetEvent(&bytes);
  log.held = ToStd(bytes);
  for (; walker->HasCurrent(); walker->MoveNext()) {
    if (walker->GetCurrent(&bytes) != 0) return LogState{};
    log.items.push_back(ToStd(bytes));
  }
  return log;
}

// The next boot: a writable open elects the sound volume and repairs the other from it.
inline LogState Reopen(const Image& image, Image* repaired = nullptr) {
  Area area(image);
  ft::v10::WriteableContainer container;
  if (container.Open(area.memory) != 0) return {};
  const LogState log = ReadLog(container.GetDataStream());
  if (container.Close() != 0) return {};
  if (repaired != nullptr) *repaired = area.memory->bytes();
  return log;
}

inline bool CreateLog(const std::shared_ptr<streams::ISectorStream>& area, std::uint64_t first_event_id = 1) {
  ft::v10::WriteableContainer container;
  return container.Create(area) == 0 &&
         DataHelper::CreateStorage(SampleDiskId(), first_event_id, container.GetDataStream()) == 0 &&
         container.Close() == 0;
}

// `image` with its first volume zeroed: the next open elects the second volume as master
// and rebuilds the first from it, so the master is no longer volume 0.
inline Image WithFirstVolumeZeroed(Image image) {
  ft::v10::Header header;
  std::memcpy(header.data(), image.data(), ft::v10::Header::kSize);
  const std::size_t first = std::size_t{ft::v10::Header::kSize} + header.GetPaddingSize();
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(first), header.GetVolumeSize(), 0);
  return image;
}

// Runs `cycle` on a copy of `image` once in full and returns the log it leaves; then once per
// write it made, with the power cut after that write (the first lost write torn when
// `torn`): every next open must find the log as before or as after, and both must occur.
inline LogState ExpectOldOrNewAfterEveryPowerCut(
    const Image& image, const std::function<void(const std::shared_ptr<streams::ISectorStream>&)>& cycle,
    bool torn) {
  const LogState old_log = Reopen(image);
  Area complete(image);
  cycle(complete.faulty);
  const LogState new_log = Reopen(complete.memory->bytes());
  EXPECT_NE(new_log, old_log);
  std::uint64_t found_old = 0;
  std::uint64_t found_new = 0;
  for (std::uint64_t cut = 0; cut < complete.faulty->write_count(); ++cut) {
    SCOPED_TRACE(cut);
    Area area(image);
    area.faulty->PowerCutAfterWrites(cut, torn ? std::optional<std::uint32_t>(300) : std::nullopt);
    cycle(area.faulty);
    const LogState found = Reopen(area.memory->bytes());
    EXPECT_TRUE(found == old_log || found == new_log) << "event id " << found.event_id;
    found_old += found == old_log;
    found_new += found == new_log;
  }
  EXPECT_GT(found_old, 0u);
  EXPECT_GT(found_new, 0u);
  return new_log;
}

// Runs `cycle` on a copy of `image` once in full and returns the log it leaves; then once per
// write it made, with that one write failing: every next open must find the log as before
// when the cycle reported the failure, and as after when it reported success. Both must
// occur, so a caller may trust the result: retrying what it was told had failed never
// repeats a change that was made.
inline LogState ExpectReportedResultAfterEveryFailedWrite(
    const Image& image, const std::function<ulo::ResultCode(const std::shared_ptr<streams::ISectorStream>&)>& cycle) {
  const LogState old_log = Reopen(image);
  Area complete(image);
  EXPECT_EQ(cycle(complete.faulty), 0);
  const LogState new_log = Reopen(complete.memory->bytes());
  EXPECT_NE(new_log, old_log);
  std::uint64_t reported_failed = 0;
  std::uint64_t reported_done = 0;
  for (std::uint64_t failing = 0; failing < complete.faulty->write_count(); ++failing) {
    SCOPED_TRACE("failed write " + std::to_string(failing) + " of " + std::to_string(complete.faulty->write_count()));
    Area area(image);
    area.faulty->FailWrite(failing);
    streams::test::CapturingTracer tracer;
    const ulo::ResultCode rc = cycle(area.faulty);
    const LogState found = Reopen(area.memory->bytes());
    if (rc == 0) {
      ++reported_done;
      EXPECT_TRUE(found == new_log) << "reported done, the log has event id " << found.event_id << " and "
                                    << found.items.size() << " items";
      // Done after the commit point, the failure after it is still on record.
      EXPECT_TRUE(tracer.Contains("code, message: Failed to close container"));
    } else {
      ++reported_failed;
      EXPECT_EQ(rc, streams::test::FaultInjectingSectorStream::kInjectedFailure);
      EXPECT_TRUE(found == old_log) << "reported failed, the log has event id " << found.event_id << " and "
                                    << found.items.size() << " items";
    }
  }
  EXPECT_GT(reported_failed, 0u);
  EXPECT_GT(reported_done, 0u);
  return new_log;
}

// The smallest area (in 512-byte sectors) whose log has a ring of exactly `slots` slots.
inline std::uint64_t AreaSectorsForSlots(std::uint32_t slots) {
  for (std::uint64_t sectors = 2 * slots + 8;; ++sectors) {
    Area area(sectors);
    if (!CreateLog(area.memory)) continue;
    const LogState log = Reopen(area.memory->bytes());
    if (log.state.size / 1024 == slots) return sectors;
    if (log.state.size / 1024 > slots) {
      throw std::runtime_error("No audit area has a ring of " + std::to_string(slots) + " slots");
    }
  }
}

// A clock that reads `time` and then moves it on by `step_ms` milliseconds.
class StepClock final : public system::DatetimeProvider {
 public:
  explicit StepClock(system::DateTime start, std::int32_t step = 0) : time(start), step_ms(step) {}
  ulo::ResultCode GetCurrentDateTime(system::DateTime& now) noexcept override {
    ++reads;
    now = time;
    time.millisecond += step_ms;
    return 0;
  }
  system::DateTime time;
  std::int32_t step_ms;
  int reads = 0;
};

// 5 January 2024, 13:07:09.123.
inline system::DateTime SampleTime() { return system::DateTime{2024, 0, 5, 13, 7, 9, 123, 0}; }

// The stored item of `log` at ring position `index`, decoded as a record.
template <class Record>
Record DecodeItem(const LogState& log, std::size_t index) {
  Record record;
  const v10::Serializer serializer;
  if (index >= log.items.size()) {
    throw std::runtime_error("The log holds no item " + std::to_string(index));
  }
  RequireSuccess(SerializationHelper::Deserialize(serializer, Bytes(log.items[index]), record),
                 "Decoding a stored item");
  return record;
}

}  // namespace fde::audit::test
