/*
 * Wraps a parent sector stream and forwards reads and writes to it, except when a fault is armed.
 * Reads and writes are indexed separately, from 0, in arrival order. FailRead and FailWrite make
 * the call with a given index fail. PowerCutAfterWrites makes every write from a given index on be
 * lost, and optionally tears the first lost write. Each write, delivered or not, is logged with
 * the caller's bytes and whether it persisted. Heal disarms all faults but keeps the counters and
 * the log.
 */
#include "streams/test_support/fault_injecting_sector_stream.h"

#include <algorithm>
#include <cstring>

#include "endpoint/common/aligned_buffer.h"

namespace fde::streams::test {

FaultInjectingSectorStream::FaultInjectingSectorStream(std::shared_ptr<ISectorStream> parent) noexcept
    : parent_(std::move(parent)) {}

void FaultInjectingSectorStream::FailRead(std::uint64_t index, ulo::ResultCode code) noexcept {
  fail_read_ = index;
  fail_read_code_ = code;
}

void FaultInjectingSectorStream::FailWrite(std::uint64_t index, ulo::ResultCode code) noexcept {
  fail_write_ = index;
  fail_write_code_ = code;
}

void FaultInjectingSectorStream::PowerCutAfterWrites(std::uint64_t count,
                                                     std::optional<std::uint32_t> torn_bytes) noexcept {
  cut_after_ = count;
  torn_bytes_ = torn_bytes;
}

void FaultInjectingSectorStream::Heal() noexcept {
  fail_read_.reset();
  fail_write_.reset();
  cut_after_.reset();
  torn_bytes_.reset();
  // Clearing cut_happened_ lets a later PowerCutAfterWrites tear a write again.
  cut_happened_ = false;
}

ulo::ResultCode FaultInjectingSectorStream::Read(std::uint64_t first, std::uint64_t count,
                                                 void* buffer) const noexcept {
  // The index is taken and the largest size updated before the failure check, so an injected
  // failure still uses up a read index.
  const std::uint64_t index = reads_++;
  largest_read_ = std::max(largest_read_, count);
  if (fail_read_ && *fail_read_ == index) return fail_read_code_;
  return parent_->Read(first, count, buffer);
}

ulo::ResultCode FaultInjectingSectorStream::Write(std::uint64_t first, std::uint64_t count,
                                                  const void* data) noexcept {
  // A write's index is the number of earlier logged writes, including failed and lost ones.
  const std::uint64_t index = writes_.size();
  WriteRecord record{first, count, true, {}};
  // The caller's bytes are logged only when data is non-null and the count is no larger than the
  // parent's sector count.
  if (data != nullptr && count <= parent_->GetStreamSize()) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    record.data.assign(bytes, bytes + count * parent_->GetSectorSize());
  }
  // An injected failure is checked before the power cut, so a write matching both is logged as a
  // failure and returns the failure code.
  if (fail_write_ && *fail_write_ == index) {
    record.persisted = false;
    writes_.push_back(std::move(record));
    return fail_write_code_;
  }
  if (cut_after_ && index >= *cut_after_) {
    record.persisted = false;
    // Only the first lost write can be torn: cut_happened_ is set right after, so later lost
    // writes send nothing to the parent.
    if (!cut_happened_ && torn_bytes_) WriteTorn(first, count, data, *torn_bytes_);
    cut_happened_ = true;
    writes_.push_back(std::move(record));
    return 0;
  }
  writes_.push_back(std::move(record));
  return parent_->Write(first, count, data);
}

void FaultInjectingSectorStream::WriteTorn(std::uint64_t first, std::uint64_t count, const void* data,
                                           std::uint32_t bytes) noexcept {
  const std::uint64_t sector_size = parent_->GetSectorSize();
  // The torn length is capped at the write's own size. For example, 5000 bytes for one 512-byte
  // sector become 512.
  bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, count * sector_size));
  const std::uint64_t whole = bytes / sector_size;
  // With 512-byte sectors and 700 torn bytes, whole is 1 and partial is 188.
  const std::uint64_t partial = bytes % sector_size;
  AlignedBuffer buffer;
  // If allocating or reading the partial sector fails, nothing at all reaches the parent.
  if (ulo::Failed(ISectorStream::AllocateAlignedBuffer(*parent_, buffer, whole + (partial != 0 ? 1 : 0)))) return;
  // The old contents of the partial sector are read in first. The copy then overwrites only its
  // leading bytes, so in the example sector first+1 keeps its last 324 bytes.
  if (partial != 0 && ulo::Failed(parent_->Read(first + whole, 1, buffer.data() + whole * sector_size))) return;
  std::memcpy(buffer.data(), data, bytes);
  // Writes whole plus one sectors when a partial sector exists. The result of this write is
  // ignored.
  parent_->Write(first, whole + (partial != 0 ? 1 : 0), buffer.data());
}

}  // namespace fde::streams::test
