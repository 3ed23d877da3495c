/*
 * Plans and performs the resize of one stream area inside a metafile instance.
 * ProjectStreamAreaResize copies the directory into a pre layout, reserving room for one entry
 * when the stream is absent. It duplicates that into a post layout with the new length and lets
 * Compute lay both out back to back after the header region. ResizeStreamAreaExtentInternal checks
 * that the pair describes one consistent growth or shrink, moves each area's sectors in an order
 * that never overwrites unmoved data, and rewrites the in-memory header and directory. A length of
 * zero drops the stream's entry from the rewritten directory.
 */
#include "metadata/streams_layout.h"

#include <algorithm>
#include <cstring>

#include "component/ulo/util/trace/operation.h"
#include "metadata/byte_order.h"
#include "metadata/metafile_format.h"
#include "metadata/metafile_instance.h"
#include "metadata/trace_helpers.h"

namespace fde::metadata {

using detail::GetU16;
using detail::GetU32;
using detail::PutU16;
using detail::PutU32;
using detail::RootCause;
using namespace metafile;
namespace result = ulo::result;

ulo::ResultCode StreamsLayout::PopulateFrom(const std::uint8_t* entries, std::uint16_t count, bool reserve) noexcept {
  const ulo::trace::Function fn("fde::metadata::StreamsLayout::PopulateFrom");
  // Example: three entries with reserve set get room for four; only three are copied and count_
  // stays three until AppendReserved.
  const std::uint32_t bytes = (std::uint32_t{count} + (reserve ? 1 : 0)) * kDirectoryEntrySize;
  if (const ulo::ResultCode rc = holder_->Reallocate(0, bytes, false); ulo::Failed(rc))
    return RootCause(fn, rc, "IO buffer reallocation error");
  if (count != 0) std::memcpy(holder_->data(), entries, std::size_t{count} * kDirectoryEntrySize);
  count_ = count;
  return 0;
}

ulo::ResultCode StreamsLayout::DuplicateFrom(const StreamsLayout& other) noexcept {
  const ulo::trace::Function fn("fde::metadata::StreamsLayout::DuplicateFrom");
  const std::uint32_t bytes = std::uint32_t{other.count_} * kDirectoryEntrySize;
  // An empty source leaves the buffer as it was; count_ becomes zero, so none of it is read.
  if (bytes != 0) {
    if (const ulo::ResultCode rc = holder_->Reallocate(0, bytes, false); ulo::Failed(rc))
      return RootCause(fn, rc, "IO buffer reallocation error");
    std::memcpy(holder_->data(), other.holder_->data(), bytes);
  }
  count_ = other.count_;
  return 0;
}

void StreamsLayout::AppendReserved(std::uint32_t id) noexcept {
  // Writes at slot count_, which lies inside the buffer only when PopulateFrom reserved a slot
  // that is still unused; offset and size stay zero until Compute and SetSize.
  std::uint8_t* at = holder_->data() + std::size_t{count_} * kDirectoryEntrySize;
  PutU32(at, id);
  PutU32(at + 4, 0);
  PutU32(at + 8, 0);
  ++count_;
}

bool StreamsLayout::Find(std::uint32_t id, std::uint16_t* index) const noexcept {
  // Linear search that returns the first matching entry; *index is left unchanged when the id is
  // absent.
  for (std::uint16_t i = 0; i < count_; ++i) {
    if (GetEntry(i).id == id) {
      *index = i;
      return true;
    }
  }
  return false;
}

StreamsLayout::Entry StreamsLayout::GetEntry(std::uint16_t index) const noexcept {
  const std::uint8_t* at = holder_->data() + std::size_t{index} * kDirectoryEntrySize;
  return {GetU32(at), GetU32(at + 4), GetU32(at + 8)};
}

void StreamsLayout::SetSize(std::uint16_t index, std::uint32_t size) noexcept {
  PutU32(holder_->data() + std::size_t{index} * kDirectoryEntrySize + 8, size);
}

void StreamsLayout::Compute(const std::uint8_t* header) noexcept {
  std::uint64_t used = 0;
  // Zero-sized entries are not counted, because the rewritten directory omits them and they need
  // no room in the header region.
  for (std::uint16_t i = 0; i < count_; ++i) used += GetEntry(i).size > 0 ? 1 : 0;
  // The header region is what a load takes it to be (SizeBytes from MfOffset), grown only
  // when the directory no longer fits; placing the areas by the directory's own size alone
  // would seal a layout that every later load refuses.
  const std::uint64_t mf_offset = GetU32(header + kMfOffset);
  const std::uint64_t declared = RoundUp(mf_offset + GetU32(header + kSizeBytes));
  const std::uint64_t needed = RoundUp(mf_offset + GetU32(header + kStreamPointersOffset) + kDirectoryEntrySize * used);
  // With MfOffset M, SizeBytes S and directory offset P, the header end is the larger of RoundUp(M
  // + S) and RoundUp(M + P + kDirectoryEntrySize × used). Adding an entry therefore grows it only
  // once the declared region is full.
  header_end_ = std::max(declared, needed);
  std::uint64_t cursor = header_end_;
  for (std::uint16_t i = 0; i < count_; ++i) {
    PutU32(holder_->data() + std::size_t{i} * kDirectoryEntrySize + 4, static_cast<std::uint32_t>(cursor));
    // Areas follow one another in directory order, each rounded up. With header end H and sizes s1
    // and s2, the offsets are H and H + RoundUp(s1), and the occupied end is H + RoundUp(s1) +
    // RoundUp(s2). A zero-sized entry takes the current cursor and shares its offset with the next
    // area.
    cursor += RoundUp(GetEntry(i).size);
  }
  occupied_end_ = cursor;
}

// ---- The instance's side of a resize -----------------------------------------------------

ulo::ResultCode MetafileInstanceAccessorBase::ProjectStreamAreaResize(std::uint32_t id, std::uint32_t length,
                                                                      StreamsLayout& pre, StreamsLayout& post) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileInstanceAccessorBase::ProjectStreamAreaResize");
  const std::uint8_t* header = GetHeader();
  if (header == nullptr) return RootCause(fn, result::kInvalidState, "No valid header");
  // Whether the stream exists decides if the pre layout reserves a slot for it.
  const bool found = FindStream(id).found;
  // The directory lives inside the header buffer, at the stream-pointers offset counted from
  // MfOffset.
  const std::uint8_t* directory = holder_->data() + GetU32(header + kMfOffset) + GetU32(header + kStreamPointersOffset);
  ULO_RETURN_IF_FAILED(fn, pre.PopulateFrom(directory, GetU16(header + kStreamCount), !found))
      << "MetafileStreamsLayout::PopulateFrom() failed";
  if (!found) {
    // Adding an absent stream with length zero would describe nothing, so it is refused; for an
    // existing stream, zero removes its entry.
    if (length == 0)
      return RootCause(fn, result::kInvalidArgument, "Arguments: Length of the new stream being added must be above zero.");
    pre.AppendReserved(id);
  }
  ULO_RETURN_IF_FAILED(fn, post.DuplicateFrom(pre)) << "MetafileStreamsLayout::DuplicateFrom() failed";
  std::uint16_t index = 0;
  // The id is always present here, either found or just appended, so the result needs no check.
  post.Find(id, &index);
  post.SetSize(index, length);
  // Both layouts use the same header, so their header ends can differ only through the count of
  // nonzero entries.
  pre.Compute(header);
  post.Compute(header);
  return 0;
}

ulo::ResultCode MetafileInstanceAccessorBase::ResizeStreamAreaExtentInternal(const StreamsLayout& pre,
                                                                             const StreamsLayout& post) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileInstanceAccessorBase::ResizeStreamAreaExtentInternal");
  const std::uint64_t streams_pre = pre.occupied_end() - pre.header_end();
  const std::uint64_t streams_post = post.occupied_end() - post.header_end();
  // A larger header region comes only from a new nonzero entry, which also enlarges the areas;
  // shrinking mirrors this.
  if (post.header_end() > pre.header_end() && !(streams_post > streams_pre))
    return RootCause(fn, result::kUnexpected, "Header size extension is only expected along with stream size extension.");
  if (post.header_end() < pre.header_end() && !(streams_post < streams_pre))
    return RootCause(fn, result::kUnexpected, "Header size shrink is only expected along with stream size shrink.");
  if (pre.count() != post.count())
    return RootCause(fn, result::kUnexpected, "The body of streams differ from preLayout to postLayout.");
  const std::uint32_t need = std::uint32_t{pre.count()} * kDirectoryEntrySize;
  if (!pre.holder() || pre.holder()->size() < need)
    return RootCause(fn, result::kUnexpected, "preLayout.directoryHolder is null or too small.");
  if (!post.holder() || post.holder()->size() < need)
    return RootCause(fn, result::kUnexpected, "postLayout.directoryHolder is null or too small.");
  // Entries must match id for id in the same order. In a growth, no area may move backward or
  // become smaller; a shrink forbids the opposite.
  for (std::uint16_t i = 0; i < pre.count(); ++i) {
    const auto a = pre.GetEntry(i);
    const auto b = post.GetEntry(i);
    if (a.id != b.id) return RootCause(fn, result::kUnexpected, "The body of streams differ from preLayout to postLayout.");
    if (streams_pre < streams_post && (b.size < a.size || b.offset < a.offset))
      return RootCause(fn, result::kUnexpected, "Streams extend but directory size or offset shrinks.");
    if (streams_pre > streams_post && (b.size > a.size || b.offset > a.offset))
      return RootCause(fn, result::kUnexpected, "Streams shrink but directory size or offset extends.");
  }
  const std::uint8_t* old_header = GetHeader();
  if (old_header == nullptr) return RootCause(fn, result::kInvalidState, "No valid header");
  const std::uint32_t fixed_end = GetU32(old_header + kMfOffset) + GetU32(old_header + kStreamPointersOffset);
  std::shared_ptr<streams::AlignedBuffer> replacement;
  // A new buffer is needed only when the header region changes size; it receives the fixed part up
  // to the directory start, and the directory is written into it after the moves.
  if (post.header_end() != pre.header_end()) {
    try {
      replacement = std::make_shared<streams::AlignedBuffer>();
    } catch (...) {
      return RootCause(fn, result::kUnspecifiedError, "Small memory allocation error");
    }
    if (post.header_end() > kHeaderRegionLimit || fixed_end > post.header_end())
      return RootCause(fn, result::kUnexpected, "Header size limit hit.");
    if (const ulo::ResultCode rc = replacement->Allocate(0, static_cast<std::uint32_t>(post.header_end()));
        ulo::Failed(rc))
      return RootCause(fn, rc, "IO buffer allocation error");
    std::memcpy(replacement->data(), holder_->data(), fixed_end);
  }
  auto move = [&](std::uint16_t i) -> ulo::ResultCode {
    const auto a = pre.GetEntry(i);
    const auto b = post.GetEntry(i);
    ULO_RETURN_IF_FAILED(fn, MoveSectorsRelative(b.offset, a.offset, RoundUp(b.size))) << "MoveSectorsRelative() failed";
    return 0;
  };
  // Growing shifts areas to higher offsets, so moving from the last area backward keeps each
  // destination clear of areas not yet moved; shrinking goes front to back. Equal occupied ends
  // move nothing.
  if (pre.occupied_end() < post.occupied_end()) {
    for (std::uint16_t i = pre.count(); i-- > 0;)
      if (const ulo::ResultCode rc = move(i); ulo::Failed(rc)) return rc;
  } else if (pre.occupied_end() > post.occupied_end()) {
    for (std::uint16_t i = 0; i < pre.count(); ++i)
      if (const ulo::ResultCode rc = move(i); ulo::Failed(rc)) return rc;
  }
  // The buffer is swapped only after every move succeeded; after a failed move the old header
  // stays, while the instance is already marked invalid.
  if (replacement) holder_ = std::move(replacement);
  std::uint8_t* header = GetHeader();
  std::uint8_t* directory = holder_->data() + GetU32(header + kMfOffset) + GetU32(header + kStreamPointersOffset);
  std::uint16_t written = 0;
  // Entries are written compactly in post order and zero sizes are skipped; written becomes the
  // new stream count.
  for (std::uint16_t i = 0; i < post.count(); ++i) {
    const auto e = post.GetEntry(i);
    if (e.size == 0) continue;
    std::uint8_t* at = directory + std::size_t{written} * kDirectoryEntrySize;
    PutU32(at, e.id);
    PutU32(at + 4, e.offset);
    PutU32(at + 8, e.size);
    ++written;
  }
  // Entries dropped from the directory leave zero bytes behind, as a fresh header has.
  const std::uint8_t* region_end = holder_->data() + holder_->size();
  std::uint8_t* tail = directory + std::size_t{written} * kDirectoryEntrySize;
  if (tail < region_end) std::memset(tail, 0, static_cast<std::size_t>(region_end - tail));
  PutU16(header + kStreamCount, written);
  // Keep the header region self-describing when it changed size, so that a load finds the
  // whole directory again.
  if (post.header_end() != pre.header_end())
    PutU32(header + kSizeBytes, static_cast<std::uint32_t>(post.header_end() - GetU32(header + kMfOffset)));
  // Only the in-memory header changed here; the occupied size now ends at the last post area.
  occupied_size_ = post.occupied_end();
  return 0;
}

ulo::ResultCode MetafileInstanceAccessorBase::MoveSectorsRelative(std::uint64_t destination, std::uint64_t source,
                                                                  std::uint64_t count) noexcept {
  const ulo::trace::Function fn("fde::metadata::MetafileInstanceAccessorBase::MoveSectorsRelative");
  // Equal offsets need no I/O, which is the case for areas that do not shift.
  if (destination == source) return 0;
  const ulo::ResultCode rc = metadata::MoveSectorsRelative(*stream_, destination, source, count);
  if (ulo::Failed(rc)) {
    fn.ResultNote(rc) << "MoveSectorsRelative() failed";
    // A failed move may leave areas partly shifted, so all four validity flags are cleared and
    // IsValid turns false.
    summary_.SetAll(false);
  }
  return rc;
}

}  // namespace fde::metadata
