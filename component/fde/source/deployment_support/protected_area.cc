#include "deployment_support/protected_area.h"

#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"
#include "deployment_support/result_codes.h"
#include "system/file/file_extents.h"

namespace fde::deployment_support {
namespace {

namespace helpers = system::storage::helpers;

using codes::kNoSpaceLeft;
using ulo::result::kUnexpected;

}  // namespace

ulo::ResultCode GetClusterAreaDiskOffset(system::storage::VolumeObject& volume, std::uint64_t& offset) {
  return helpers::LcnToDiskOffset(::GetTracer(), volume, offset, 0);
}

ProtectedArea::ProtectedArea(std::shared_ptr<system::storage::VolumeObject> volume, const String& location,
                             const String& version, const String& tag)
    : location_(location),
      volume_(std::move(volume)),
      defaultPath_(MakeDefaultPathComponents(location, version, tag)) {}

ulo::ResultCode ProtectedArea::ToClusterAreaOffset(std::uint64_t minDiskOffset, std::uint64_t& offset) {
  std::uint64_t clusterArea = 0;
  if (const ulo::ResultCode rc = GetClusterAreaDiskOffset(*volume_, clusterArea); rc < 0) return rc;
  offset = minDiskOffset > clusterArea ? minDiskOffset - clusterArea : 0;
  return 0;
}

ulo::ResultCode ProtectedArea::Create(std::uint64_t size, std::uint64_t minDiskOffset) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedArea::Create");
  if (auto line = op.Note(); line) {
    line << "Will try create protected area with ";
    PrintPathComponents(line.record(), defaultPath_);
  }
  ProtectedAreaFile local;
  if (const ulo::ResultCode rc = local.Create(defaultPath_, size); rc < 0) {
    if (rc == ulo::result::kOutOfSpace) {
      return op.Fail(kNoSpaceLeft) << "Failed to create protected area file, no space left on disk (" << size
                                   << " bytes" << ")";
    }
    return op.Fail(rc) << "Failed to create protected area file (" << size << " bytes" << ")";
  }
  ulo::ITracer* tracer = ::GetTracer();
  bool continuous = false;
  std::uint64_t offset = 0;
  ULO_RETURN_IF_FAILED(op, helpers::IsFileContinuous(tracer, local.file(), continuous))
      << "Failed to check is file continuous";
  ULO_RETURN_IF_FAILED(op, helpers::GetFileOffsetOnDisk(tracer, *volume_, local.file(), offset))
      << "Failed to get file offset on disk";
  if (!continuous || offset < minDiskOffset) {
    op.Note() << "Defragmenting protected area file of " << size << " bytes";
    std::uint64_t target = 0;
    ULO_RETURN_IF_FAILED(op, ToClusterAreaOffset(minDiskOffset, target)) << "Failed to get volume data offset";
    ULO_RETURN_IF_FAILED(op, helpers::DefragmentFile(tracer, *volume_, local.file(), target))
        << "Failed to defragment protected area file (" << size << " bytes" << ")";
    // Judged later by Verify.
    ULO_RETURN_IF_FAILED(op, helpers::IsFileContinuous(tracer, local.file(), continuous))
        << "Failed to check is file continuous";
    ULO_RETURN_IF_FAILED(op, helpers::GetFileOffsetOnDisk(tracer, *volume_, local.file(), offset))
        << "Failed to get file offset on disk";
  }
  file_.swap(local);
  return op.Return(0);
}

ulo::ResultCode ProtectedArea::Move(std::uint64_t minDiskOffset) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedArea::Move");
  // The file that goes when the move ends: the copy after a failure, the first file under
  // its shadow name after success.
  ProtectedAreaFile replaced;
  const ulo::ResultCode rc = ReplaceFileByCopy(op, replaced, minDiskOffset);
  const ulo::ResultCode deleted = Discard(replaced);
  // The original took its name back over a copy that could not be deleted there: that name
  // is the original's now, and the copy is gone.
  if (leftover_.deleteOnRelease() && leftover_.GetPath() == file_.GetPath()) leftover_.CloseAndKeep();
  if (leftover_.deleteOnRelease() || file_.GetPath() != GetPath()) {
    // A file of the area lies under a name that neither the area's later steps nor the
    // removal look for. The area's file closes, so that every later step on the area fails
    // and its release deletes both.
    file_.Close();
    if (auto line = op.Note(ulo::trace_level::kImportant); line) {
      line << "area closed; its file [" << file_.GetPath() << "]";
      if (leftover_.deleteOnRelease()) line << " and the left-over file [" << leftover_.GetPath() << "]";
      line << " go at its release";
    }
  }
  if (rc < 0) return op.Return(rc);
  if (deleted < 0) return op.Fail(deleted) << "could not delete the replaced file";
  return op.Return(0);
}

ulo::ResultCode ProtectedArea::ReplaceFileByCopy(ulo::trace::Operation& op, ProtectedAreaFile& copy,
                                                 std::uint64_t minDiskOffset) {
  ulo::ITracer* tracer = ::GetTracer();
  ULO_RETURN_IF_FAILED(op, file_.Clone(copy)) << "Could not create protected file copy for spreading";
  std::uint64_t target = 0;
  ULO_RETURN_IF_FAILED(op, ToClusterAreaOffset(minDiskOffset, target)) << "Failed to get volume data offset";
  ULO_RETURN_IF_FAILED(op, helpers::DefragmentFile(tracer, *volume_, copy.file(), target))
      << "Could not move protected file";
  bool continuous = false;
  ULO_RETURN_IF_FAILED(op, helpers::IsFileContinuous(tracer, copy.file(), continuous)) << "IsFileContinuous failed";
  ULO_FAIL_IF(op, !continuous, ulo::result::kUnexpected) << "Defragmented copy is not continuous!";
  ULO_RETURN_IF_FAILED(op, file_.RenameToShadow()) << "failed to rename original file to shadow";
  if (const ulo::ResultCode rc = copy.RenameToDefault(); rc < 0) {
    // The copy goes first: it may lie closed under the area's name, and releasing it after
    // the original came back there would delete the original.
    Discard(copy);
    // The first file must get its name back, or the area has no file under its name.
    if (const ulo::ResultCode back = file_.RenameToDefault(); back < 0) {
      op.ResultNote(back) << "failed to rename original file back to default name";
    }
    return op.Fail(rc) << "failed to rename to default name";
  }
  file_.swap(copy);
  // `copy` holds the first file under its shadow name now. After a failure it holds nothing
  // when the copy could not be made, or was deleted or set aside as the leftover when it could
  // not take the area's name; otherwise the copy, under its random name.
  return 0;
}

ulo::ResultCode ProtectedArea::Discard(ProtectedAreaFile& file) noexcept {
  const ulo::ResultCode rc = file.Release();
  if (file.deleteOnRelease()) leftover_.swap(file);
  return rc;
}

ulo::ResultCode ProtectedArea::Verify(bool& fit, std::uint64_t minDiskOffset) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedArea::Verify");
  fit = false;
  bool continuous = false;
  ULO_RETURN_IF_FAILED(op, helpers::IsFileContinuous(::GetTracer(), file_.file(), continuous))
      << "failed to get file fragmentation info";
  if (!continuous) {
    op.Failed(0, ulo::trace_level::kInfo) << "file is not continuous";
    return op.Return(0);
  }
  fde::Extent extent{};
  ULO_RETURN_IF_FAILED(op, GetDiskExtent(extent)) << "failed to get disk extent";
  if (extent.offset < minDiskOffset) {
    op.Failed(0, ulo::trace_level::kInfo) << "diskExtent.offset < minOffset";
    return op.Return(0);
  }
  fit = true;
  return op.Return(0);
}

ulo::ResultCode ProtectedArea::GetDiskExtent(fde::Extent& extent) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedArea::GetDiskExtent");
  ulo_px::vector_t<fde::Extent> extents;
  ULO_RETURN_IF_FAILED(op, helpers::GetFileDiskExtents(::GetTracer(), *volume_, file_.file(), extents))
      << "failed to get disk extents";
  ULO_FAIL_IF(op, extents.size() != 1, ulo::result::kUnexpected) << "wrong disk extents size: " << extents.size();
  extent = extents[0];
  return op.Return(0);
}

}  // namespace fde::deployment_support
