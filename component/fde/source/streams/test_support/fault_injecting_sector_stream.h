#pragma once
// A sector stream over another one that fails chosen calls and simulates power cuts, and
// records every write it was asked for.
//
//   auto disk = std::make_shared<MemorySectorStream>(4096);
//   auto faulty = std::make_shared<FaultInjectingSectorStream>(disk);
//   faulty->PowerCutAfterWrites(3);       // writes 0..2 reach the disk, later ones are lost
//   ... run the code under test, then reopen over `disk` and check what survived.
//
// Calls are counted from 0 in the order they arrive. A lost write still answers 0: the code
// under test cannot tell, exactly as with a real power cut, and everything it does after
// the cut is as good as never done.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "streams/sector_stream.h"

namespace fde::streams::test {

struct WriteRecord {
  std::uint64_t first_sector = 0;
  std::uint64_t sector_count = 0;
  // Whether the write reached the parent (whole or, for a torn write, in part).
  bool persisted = true;
  // The bytes the caller asked to write.
  std::vector<std::uint8_t> data;
};

class FaultInjectingSectorStream final : public ISectorStream {
 public:
  // The default code of an injected failure: 0x80000059 ("Media error").
  static constexpr ulo::ResultCode kInjectedFailure = ulo::result::kMediaError;

  explicit FaultInjectingSectorStream(std::shared_ptr<ISectorStream> parent) noexcept;

  // The read or write with this index fails with `code`, transferring nothing.
  void FailRead(std::uint64_t index, ulo::ResultCode code = kInjectedFailure) noexcept;
  void FailWrite(std::uint64_t index, ulo::ResultCode code = kInjectedFailure) noexcept;
  // Writes with index >= `count` are lost (still answered with 0). With `torn_bytes`, the
  // first lost write reaches the parent in part: its first torn_bytes bytes, rounded down to
  // whole sectors of the parent, and the partial sector's leading bytes merged into what the
  // parent holds (a write torn inside a sector).
  void PowerCutAfterWrites(std::uint64_t count, std::optional<std::uint32_t> torn_bytes = std::nullopt) noexcept;
  // Back to a faithful stream (the counters and the log are kept).
  void Heal() noexcept;

  ulo::ResultCode Read(std::uint64_t first, std::uint64_t count, void* buffer) const noexcept override;
  ulo::ResultCode Write(std::uint64_t first, std::uint64_t count, const void* data) noexcept override;
  std::uint64_t GetStreamSize() const noexcept override { return parent_->GetStreamSize(); }
  ulo::ResultCode SetStreamSize(std::uint64_t sectors) noexcept override { return parent_->SetStreamSize(sectors); }
  std::uint16_t GetSectorSize() const noexcept override { return parent_->GetSectorSize(); }
  std::uint8_t GetIoAlignment() const noexcept override { return parent_->GetIoAlignment(); }

  std::uint64_t read_count() const noexcept { return reads_; }
  // The most sectors one read asked for.
  std::uint64_t largest_read() const noexcept { return largest_read_; }
  std::uint64_t write_count() const noexcept { return writes_.size(); }
  const std::vector<WriteRecord>& writes() const noexcept { return writes_; }
  bool power_cut_happened() const noexcept { return cut_happened_; }

 private:
  void WriteTorn(std::uint64_t first, std::uint64_t count, const void* data, std::uint32_t bytes) noexcept;

  std::shared_ptr<ISectorStream> parent_;
  std::optional<std::uint64_t> fail_read_;
  ulo::ResultCode fail_read_code_ = kInjectedFailure;
  std::optional<std::uint64_t> fail_write_;
  ulo::ResultCode fail_write_code_ = kInjectedFailure;
  std::optional<std::uint64_t> cut_after_;
  std::optional<std::uint32_t> torn_bytes_;
  bool cut_happened_ = false;
  mutable std::uint64_t reads_ = 0;
  mutable std::uint64_t largest_read_ = 0;
  std::vector<WriteRecord> writes_;
};

}  // namespace fde::streams::test
