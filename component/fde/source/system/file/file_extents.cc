/*
 * Reads a file's cluster runs one at a time through FSCTL_GET_RETRIEVAL_POINTERS, and from them
 * derives its volume runs, its disk byte extents, the disk offset of its first cluster, or whether
 * it is contiguous. WalkFile drives GetNextFileExtent and passes each run to a callback; the
 * public helpers differ only in what that callback records. A disk offset is the volume's single
 * disk extent offset, plus its first data sector in bytes, plus the LCN in bytes. DefragmentFile
 * adds up the file's clusters and searches the unused-space bitmap, first fit, for a free run at
 * or after a minimum LCN. It then moves the whole file there with FSCTL_MOVE_FILE, and retries on
 * a fresh bitmap when the move fails.
 */
#include "system/file/file_extents.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "component/ulo/result/win32_mapping.h"
#include "ft/bitmap.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_placement.h"
#include "component/ulo/util/trace/exception_result.h"
#include "system/storage/volume_object.h"
#include "endpoint/common/little_endian.h"

namespace fde::system::storage::helpers {
namespace {

using ulo::trace::Code;
using ulo::trace::DetailedOperation;
using ulo::trace::Win32;

// Passed as the details of an operation, it leaves the BEGIN line without arguments.
constexpr auto kNoTrace = [](ulo::trace::Line&) {};

// These two codes are returned by DefragmentFile: the first when the minimum offset lies past the
// volume's clusters, the second when no free run is found or every attempt fails.
constexpr ulo::ResultCode kMinOffsetBeyondVolume = static_cast<ulo::ResultCode>(0xA0220007u);
constexpr ulo::ResultCode kNoFreeRun = static_cast<ulo::ResultCode>(0xA0220008u);
constexpr int kMoveAttempts = 50;

// The control answers in the published 32-bit layouts, little-endian, serialised by hand.

std::string Hex16(std::uint64_t value) {
  char text[19];
  // The buffer is "0x", sixteen hex digits and the terminator, which is 19 characters. Any 64-bit
  // value fills exactly that width, for example 0x00000000000003E8.
  std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(value));
  return text;
}

// The view borrows the bitmap's bytes, so it is valid only while `bitmap` lives and is unchanged.
detail::BitmapView ViewOf(const fde::ft::Bitmap& bitmap) noexcept { return {bitmap.bytes(), bitmap.bit_count()}; }

// One run per call. Returns a Win32 error: 0 the last run, ERROR_MORE_DATA a run and more to
// come, ERROR_HANDLE_EOF nothing at or after `vcn`, ERROR_INVALID_DATA no clusters behind it.
platform::Win32Error GetNextFileExtent(ulo::ITracer* tracer, platform::HANDLE file, std::uint64_t& vcn,
                                       std::uint64_t& lcn, std::uint64_t& clusterCount) noexcept {
  // On entry `vcn` is where to start. On a run it is advanced to the run's NextVcn, so the next
  // call continues after it.
  const ulo::trace::Function fn("fde::system::storage::helpers::`anonymous-namespace'::GetNextFileExtent", tracer);
  // STARTING_VCN_INPUT_BUFFER: StartingVcn i64 @0.
  std::array<std::uint8_t, 8> input{};
  // The starting VCN is written little-endian into the first eight bytes, as the control expects.
  le::Write64(input.data(), vcn);
  // RETRIEVAL_POINTERS_BUFFER with room for one run: ExtentCount u32 @0, StartingVcn i64 @8,
  // NextVcn i64 @16, Lcn i64 @24.
  std::array<std::uint8_t, 32> output{};
  std::uint32_t returned = 0;
  platform::Win32Error error = 0;
  if (!platform::DeviceIoControl(file, platform::FSCTL_GET_RETRIEVAL_POINTERS, input.data(),
                                 static_cast<std::uint32_t>(input.size()), output.data(),
                                 static_cast<std::uint32_t>(output.size()), &returned, nullptr)) {
    // ERROR_HANDLE_EOF and any other error besides ERROR_MORE_DATA return here, before the output
    // is read.
    error = platform::GetLastError();
    // Asking for one run at a time ends in ERROR_MORE_DATA for every run but the last.
    fn.ResultNote(Code(error), ulo::trace_level::kImportant)
        << "::DeviceIoControl was not succeeded, processing error code";
    // Only 0 and ERROR_MORE_DATA go on to parse the run: the output then holds one run either way.
    if (error != 0 && error != platform::ERROR_MORE_DATA) return error;
  }
  // A count other than one run means there is nothing usable in the buffer.
  if (le::Read32(output.data()) != 1) {
    fn.ResultNote(Code(0x0000000Du)) << "special files without extents are not supported";
    return platform::ERROR_INVALID_DATA;
  }
  const std::uint64_t startingVcn = le::Read64(output.data() + 8);
  const std::uint64_t nextVcn = le::Read64(output.data() + 16);
  const std::uint64_t runLcn = le::Read64(output.data() + 24);
  // An LCN of all ones marks a run with no clusters on the volume.
  if (runLcn == ~std::uint64_t{0}) {
    fn.ResultNote(Code(0x0000000Du)) << "compressed or sparse file is not supported";
    return platform::ERROR_INVALID_DATA;
  }
  lcn = runLcn;
  // The run length is NextVcn minus StartingVcn. For example, StartingVcn 0, NextVcn 16 and Lcn
  // 1000 give 16 clusters at LCN 1000, and the next call starts at VCN 16.
  clusterCount = nextVcn - startingVcn;
  vcn = nextVcn;
  // This is 0 for the last run and ERROR_MORE_DATA otherwise, which tells WalkFile whether to
  // continue.
  return error;
}

// Calls `onRun(vcnOfRun, lcn, clusterCount)` for every run in VCN order; a negative code from
// it ends the walk with that code.
template <class Scope, class OnRun>
ulo::ResultCode WalkFile(Scope& op, const ulo::File& file, OnRun&& onRun) {
  std::uint64_t vcn = 0;
  for (;;) {
    // The run's own first VCN is kept here, because GetNextFileExtent overwrites `vcn` with the
    // next one.
    const std::uint64_t runVcn = vcn;
    std::uint64_t lcn = 0;
    std::uint64_t clusterCount = 0;
    const platform::Win32Error error = GetNextFileExtent(op.tracer(), file.handle(), vcn, lcn, clusterCount);
    if (error == 0 || error == platform::ERROR_MORE_DATA) {
      // Any nonzero code from the callback stops the walk and is returned as it is, positive codes
      // included.
      if (const ulo::ResultCode rc = onRun(runVcn, lcn, clusterCount); rc != 0) return rc;
      if (error == 0) return 0;
      continue;
    }
    if (error == platform::ERROR_HANDLE_EOF) {
      // A file with no runs at all ends here on the first call and counts as a walk with no runs,
      // not as a failure.
      op.Note() << "requested starting VCN is past the end of the file";
      return 0;
    }
    // Every other error, including ERROR_INVALID_DATA for compressed, sparse or extentless files,
    // fails the walk.
    return op.Fail(Win32(error)) << "failed to get next file extent";
  }
}

// The control is sent to the volume handle, and the file to move is named by its handle inside the
// input.
ulo::ResultCode MoveFileExtent(ulo::ITracer* tracer, platform::HANDLE file, platform::HANDLE volumeFile,
                               std::uint64_t startVcn, std::uint64_t startLcn, std::uint32_t clusterCount) noexcept {
  DetailedOperation op("fde::system::storage::helpers::`anonymous-namespace'::MoveFileExtent", tracer, kNoTrace);
  // MOVE_FILE_DATA: FileHandle @0 (zero-extended into the first eight bytes), StartingVcn i64
  // @8, StartingLcn i64 @16, ClusterCount u32 @24, padding to 32 bytes.
  std::array<std::uint8_t, 32> input{};
  // The file handle's pointer value is stored zero-extended in the first eight bytes of the
  // record.
  le::Write64(input.data(), static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(file)));
  le::Write64(input.data() + 8, startVcn);
  le::Write64(input.data() + 16, startLcn);
  le::Write32(input.data() + 24, clusterCount);
  std::uint32_t returned = 0;
  if (!platform::DeviceIoControl(volumeFile, platform::FSCTL_MOVE_FILE, input.data(),
                                 static_cast<std::uint32_t>(input.size()), nullptr, 0, &returned, nullptr)) {
    const platform::Win32Error error = platform::GetLastError();
    // The failure is only noted at info level here. Whether it fails the whole job is for the
    // caller to decide, and DefragmentFile retries it.
    op.ResultNote(Win32(error), ulo::trace_level::kInfo)
        << "FSCTL_MOVE_FILE failed at VCN " << startVcn << " clusters" << ", retries left: " << 0;
    // The Win32 error is mapped to a result code, so callers see the same kind of codes as
    // everywhere else.
    return op.Return(ulo::ResultFromWin32Error(error));
  }
  return op.Return(0);
}

}  // namespace

namespace detail {

// Returns 0 when `firstLcn` is set or at or past the end of the map.
std::uint64_t CountUnusedClusters(const BitmapView& bitmap, std::uint64_t firstLcn) noexcept {
  // A free run can span most of a large volume: whole clear words and bytes are skipped at once.
  std::uint64_t i = firstLcn;
  while (i < bitmap.bitCount) {
    // Whole 64-bit words are checked only at word-aligned positions with a full word left. The
    // memcpy avoids an unaligned read, and only a zero test is made, so byte order does not
    // matter.
    if (i % 64 == 0 && i + 64 <= bitmap.bitCount) {
      std::uint64_t word = 0;
      std::memcpy(&word, bitmap.bytes + i / 8, sizeof word);
      if (word == 0) {
        i += 64;
        continue;
      }
    }
    // At byte boundaries a clear byte skips eight bits. Elsewhere the bits are tested one by one.
    // For example, from 60 with bits 60..130 clear and 131 set: 60..63 one at a time, the word
    // 64..127 at once, then 128..130 bit by bit, stopping at 131 for a count of 71.
    if (i % 8 == 0 && i + 8 <= bitmap.bitCount && bitmap.bytes[i / 8] == 0) {
      i += 8;
      continue;
    }
    if (bitmap.IsSet(i)) break;
    ++i;
  }
  // This guard keeps the result at zero when the loop never moved past `firstLcn`.
  return i > firstLcn ? i - firstLcn : 0;
}

bool TryFindUnusedExtentForContinuousFile(ulo::ITracer* tracer, const BitmapView& bitmap, fde::Extent& run,
                                          std::uint64_t clusterCount, std::uint64_t minLcn) noexcept {
  const ulo::trace::Function fn(
      "fde::system::storage::helpers::`anonymous-namespace'::TryFindUnusedExtentForContinuousFile", tracer);
  // Set bits are stepped over one at a time. A clear bit starts a run whose full length is
  // measured at once.
  for (std::uint64_t i = minLcn; i < bitmap.bitCount;) {
    if (bitmap.IsSet(i)) {
      ++i;
      continue;
    }
    const std::uint64_t length = CountUnusedClusters(bitmap, i);
    if (length >= clusterCount) {
      // The run's offset is an LCN, not a byte offset, and its length is the whole free run, which
      // may be longer than `clusterCount`.
      run = fde::Extent{i, length};
      return true;
    }
    // A free run that is too short is skipped in one step, so the next bit tested is the set bit
    // that ended it, or the end of the map.
    i += length;
  }
  fn.Note(ulo::trace_level::kWarning) << "Could not find contiguous free cluster area of " << clusterCount
                                      << " clusters after " << minLcn << " clusters for new file";
  return false;
}

}  // namespace detail

ulo::ResultCode GetFileVolumeExtents(ulo::ITracer* tracer, const ulo::File& file,
                                     ulo_px::vector_t<FileVolumeExtent>& extents) noexcept {
  DetailedOperation op("fde::system::storage::helpers::GetFileVolumeExtents", tracer, kNoTrace);
  try {
    // The list is emptied first, so on failure it holds only the runs gathered before the failure.
    extents.clear();
    return op.Return(WalkFile(op, file, [&](std::uint64_t vcn, std::uint64_t lcn, std::uint64_t count) -> ulo::ResultCode {
      // Each run is kept exactly as the walk delivered it, with its VCN, LCN and cluster count.
      ULO_RETURN_IF_FAILED(op, extents.append(FileVolumeExtent{vcn, lcn, count})) << "failed to add extent";
      return ulo::ResultCode{0};
    }));
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GetFileDiskExtents(ulo::ITracer* tracer, VolumeObject& volume, const ulo::File& file,
                                   ulo_px::vector_t<fde::Extent>& extents) noexcept {
  DetailedOperation op("fde::system::storage::helpers::GetFileDiskExtents", tracer, kNoTrace);
  try {
    extents.clear();
    std::uint32_t clusterSize = 0;
    // The cluster size is read once, before the walk, and is used for every run's byte length.
    ULO_RETURN_IF_FAILED(op, volume.GetInfo(nullptr, &clusterSize)) << "failed to get cluster size";
    return op.Return(WalkFile(op, file, [&](std::uint64_t, std::uint64_t lcn, std::uint64_t count) -> ulo::ResultCode {
      std::uint64_t diskOffset = 0;
      ULO_RETURN_IF_FAILED(op, LcnToDiskOffset(op.tracer(), volume, diskOffset, lcn))
          << "failed to convert LCN to disk offset";
      // The extent is the run's disk byte offset, with a length of its cluster count times the
      // cluster size. For example, 16 clusters of 4096 bytes give 65536 bytes.
      ULO_RETURN_IF_FAILED(op, extents.append(fde::Extent{diskOffset, count * clusterSize})) << "failed to add extent";
      return ulo::ResultCode{0};
    }));
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode GetFileOffsetOnDisk(ulo::ITracer* tracer, VolumeObject& volume, const ulo::File& file,
                                    std::uint64_t& offset) noexcept {
  DetailedOperation op("fde::system::storage::helpers::GetFileOffsetOnDisk", tracer, kNoTrace);
  try {
    std::uint64_t vcn = 0;
    std::uint64_t lcn = 0;
    std::uint64_t clusterCount = 0;
    // Only the first run is asked for. ERROR_MORE_DATA just means more runs follow.
    const platform::Win32Error error = GetNextFileExtent(op.tracer(), file.handle(), vcn, lcn, clusterCount);
    if (error != 0 && error != platform::ERROR_MORE_DATA) {
      // An empty file gets ERROR_HANDLE_EOF here and fails.
      return op.Fail(Win32(error)) << "failed to get next file extent";
    }
    std::uint64_t diskOffset = 0;
    ULO_RETURN_IF_FAILED(op, LcnToDiskOffset(op.tracer(), volume, diskOffset, lcn))
        << "failed to convert LCN to disk offset";
    offset = diskOffset;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode IsFileContinuous(ulo::ITracer* tracer, const ulo::File& file, bool& continuous) noexcept {
  DetailedOperation op("fde::system::storage::helpers::IsFileContinuous", tracer, kNoTrace);
  try {
    bool first = true;
    std::uint64_t expectedLcn = 0;
    bool gap = false;
    // A positive code ends the walk early without failing it.
    constexpr ulo::ResultCode kStop = 1;
    const ulo::ResultCode rc = WalkFile(op, file, [&](std::uint64_t, std::uint64_t lcn, std::uint64_t count) -> ulo::ResultCode {
      // Each run must begin where the one before it ended. For example, LCN 100 for 8 clusters
      // followed by LCN 108 is contiguous, while a next run at LCN 120 is a gap.
      if (!first && expectedLcn != lcn) {
        op.Note() << "file is NOT continuous";
        gap = true;
        return kStop;
      }
      first = false;
      expectedLcn = lcn + count;
      return ulo::ResultCode{0};
    });
    // A walk stopped by kStop is not a failure, so it goes on to report the gap.
    if (ulo::Failed(rc)) return op.Return(rc);
    continuous = !gap;
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

bool IsVolumeSupportsDefragmentation(ulo::ITracer* tracer, VolumeObject& volume) noexcept {
  const ulo::trace::Function fn("fde::system::storage::helpers::IsVolumeSupportsDefragmentation", tracer);
  fde::ft::Bitmap bitmap;
  // The whole bitmap is read only to see whether reading it succeeds, and it is then discarded.
  if (const ulo::ResultCode rc = volume.GetUnusedSpaceMap(bitmap); ulo::Failed(rc)) {
    fn.ResultNote(rc, ulo::trace_level::kImportant) << "volume does not support defragmentation";
    return false;
  }
  return true;
}

ulo::ResultCode OpenNativeHandle(ulo::ITracer* tracer, VolumeObject& volume, ulo::File& volumeFile,
                                 std::uint32_t access) noexcept {
  const ulo::trace::Function fn("fde::system::storage::helpers::OpenNativeHandle", tracer);
  try {
    const String name = volume.GetName();
    // The volume is opened shared for reading and writing, so other handles on it stay usable.
    // This function writes no END line of its own.
    if (ulo::Failed(volumeFile.CreateRaw(name.c_str(), access, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                         nullptr, platform::OPEN_EXISTING, 0))) {
      return fn.Fail(Win32(platform::GetLastError())) << "failed to open volume [" << name << "], access: "
                                                      << Code(access);
    }
    return 0;
  } catch (...) {
    return ulo::trace::ResultFromExceptionInFlight(fn);
  }
}

ulo::ResultCode LcnToDiskOffset(ulo::ITracer* tracer, VolumeObject& volume, std::uint64_t& diskOffset,
                                std::uint64_t lcn) noexcept {
  const ulo::trace::Function fn("fde::system::storage::helpers::LcnToDiskOffset", tracer);
  std::uint64_t firstDataSector = 0;
  ULO_RETURN_IF_FAILED(fn, volume.GetFirstDataSectorOffset(firstDataSector)) << "Failed to get first data sector offset";
  fde::Extent extent;
  // A zero cluster count yields a zero-length extent, and only its offset is used.
  ULO_RETURN_IF_FAILED(fn, LcnExtentToDiskExtent(fn.tracer(), volume, LcnExtent{lcn, 0}, extent, firstDataSector))
      << "LcnExtentToDiskExtent failed";
  diskOffset = extent.offset;
  return 0;
}

ulo::ResultCode LcnExtentToDiskExtent(ulo::ITracer* tracer, VolumeObject& volume, const LcnExtent& lcnExtent,
                                      fde::Extent& diskExtent, std::uint64_t firstDataSector) noexcept {
  DetailedOperation op("fde::system::storage::helpers::LcnExtentToDiskExtent", tracer, kNoTrace);
  try {
    fde::Extent volumeExtent;
    ULO_RETURN_IF_FAILED(op, volume.GetSingleDiskExtent(volumeExtent)) << "failed to get volume extent";
    std::uint32_t bytesPerSector = 0;
    std::uint32_t clusterSize = 0;
    ULO_RETURN_IF_FAILED(op, volume.GetInfo(&bytesPerSector, &clusterSize)) << "failed to get sector and cluster size";
    // `firstDataSector` is counted in sectors and the LCN in clusters. For example, a volume at
    // disk byte 1048576, with sector 0, 512-byte sectors and LCN 10 of 4096-byte clusters, gives
    // 1048576 + 40960 = 1089536.
    diskExtent.offset = volumeExtent.offset + firstDataSector * std::uint64_t{bytesPerSector} +
                        lcnExtent.lcn * std::uint64_t{clusterSize};
    // The length depends only on the cluster count and not on the position.
    diskExtent.length = lcnExtent.clusterCount * std::uint64_t{clusterSize};
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode PlaceContinuousFile(ulo::ITracer* tracer, VolumeObject& volume, const ulo::File& file,
                                    std::uint64_t clusterCount, std::uint64_t targetLcn) noexcept {
  DetailedOperation op("fde::system::storage::helpers::PlaceContinuousFile", tracer, kNoTrace);
  try {
    // This check reads the volume bitmap once more, independently of any bitmap the caller holds.
    if (!IsVolumeSupportsDefragmentation(op.tracer(), volume)) {
      return op.Fail(ulo::result::kNotSupported) << "Volume does not support defragmentation";
    }
    ulo::File volumeFile;  // closed on every path from here
    ULO_RETURN_IF_FAILED(op, OpenNativeHandle(op.tracer(), volume, volumeFile,
                                              platform::GENERIC_READ | platform::GENERIC_WRITE))
        << "Could not open volume to move file";
    // `targetLcn` is a cluster number on the volume, and the move starts from the file's VCN 0.
    op.Note() << "Placing continuous file at LCN " << targetLcn << " clusters";
    // The move's cluster count is 32 bits wide in MOVE_FILE_DATA.
    ULO_RETURN_IF_FAILED(op, MoveFileExtent(op.tracer(), file.handle(), volumeFile.handle(), 0, targetLcn,
                                            static_cast<std::uint32_t>(clusterCount)))
        << "failed to move file extent";
    // The END line then carries the LCN the file now starts at.
    op.EndSuffix() << ", file successfully placed continuously at LCN " << targetLcn << " clusters";
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode DefragmentFile(ulo::ITracer* tracer, VolumeObject& volume, const ulo::File& file,
                               std::uint64_t minOffset) noexcept {
  DetailedOperation op("fde::system::storage::helpers::DefragmentFile", tracer, kNoTrace);
  try {
    if (!IsVolumeSupportsDefragmentation(op.tracer(), volume)) {
      return op.Fail(ulo::result::kNotSupported) << "Volume does not support defragmentation";
    }
    ulo_px::vector_t<FileVolumeExtent> extents;
    // An empty file yields no runs and returns successfully without a move.
    ULO_RETURN_IF_FAILED(op, GetFileVolumeExtents(op.tracer(), file, extents)) << "Could not collect file extents";
    if (extents.empty()) {
      op.Note(ulo::trace_level::kImportant) << "got zero file extents, exiting";
      return op.Return(0);
    }
    std::uint64_t total = 0;
    // `total` is the file's whole size in clusters, and the single free run must hold all of it.
    for (const FileVolumeExtent& extent : extents) total += extent.clusterCount;

    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
      // A fresh look at the volume on every attempt: another writer may have taken the run.
      VolumeInfo info;
      ULO_RETURN_IF_FAILED(op, volume.GetVolumeInfo(info)) << "Could not get volume volume info";
      fde::ft::Bitmap bitmap;
      ULO_RETURN_IF_FAILED(op, volume.GetUnusedSpaceMap(bitmap)) << "Could not get volume free space map";
      const std::uint64_t clusterSize = info.clusterSize;
      // This check comes before the division in the next line, which a zero cluster size would
      // break.
      ULO_FAIL_IF(op, clusterSize == 0, ulo::result::kInvalidArgument) << "Cluster size is zero";
      // Cluster sizes are powers of two: round up to a whole cluster.
      const std::uint64_t minLcn = ((minOffset + clusterSize - 1) & ~(clusterSize - 1)) / clusterSize;
      // An `minLcn` equal to the bit count passes this check, but the search that follows then
      // finds nothing and fails with kNoFreeRun.
      if (minLcn > bitmap.bit_count()) {
        return op.Fail(kMinOffsetBeyondVolume) << "Min cluster offset (" << minLcn << " clusters"
                                               << ") is bigger than total available clusters on volume ("
                                               << bitmap.bit_count() << ")";
      }
      fde::Extent run;
      if (!detail::TryFindUnusedExtentForContinuousFile(op.tracer(), ViewOf(bitmap), run, total, minLcn)) {
        return op.Fail(kNoFreeRun) << "Could not find free extent for file";
      }
      op.Note() << "Found free space extent {" << Hex16(run.offset) << ":" << Hex16(run.length) << "}";
      // The placement reads the volume's bitmap once more: a large volume's map is megabytes,
      // so this one is let go first rather than held through it.
      bitmap = fde::ft::Bitmap();
      // `run.offset` is the LCN found in the bitmap. A failure here is noted and the loop tries
      // again with a fresh bitmap and a fresh search.
      const ulo::ResultCode rc = PlaceContinuousFile(op.tracer(), volume, file, total, run.offset);
      if (!ulo::Failed(rc)) {
        op.EndSuffix() << "File successfully defragmented";
        return op.Return(0);
      }
      op.ResultNote(rc) << "Could not move file, attempt: " << attempt;
    }
    // All 50 attempts failed to move the file, so this returns the same code as finding no free
    // run.
    return op.Fail(kNoFreeRun) << "Could not defragment file after all attempts";
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

}  // namespace fde::system::storage::helpers
