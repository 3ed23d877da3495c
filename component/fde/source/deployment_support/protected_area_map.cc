/*
 * Holds one ProtectedArea for each descriptor with a nonzero size, keyed by id in a std::map, and
 * drives each area through handlers that create, protect, unprotect, verify or close its file.
 * ForEachEntry visits entries in ascending id and skips those without an area. It stops at the
 * first handler result other than 0: negative results are traced as failures, while positive ones,
 * such as VerifyAreaHandler's 1 for an unfit area, come back untraced. Each area deletes its file
 * when released, so CloseAreaHandler is the step that keeps the files on the volume.
 */
#include "deployment_support/protected_area_map.h"

#include <new>

#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"
#include "deployment_support/fde_file_defrag_protection.h"

namespace fde::deployment_support {

ulo::ResultCode ProtectedAreaMap::Build(const std::shared_ptr<system::storage::VolumeObject>& volume,
                                        const String& location, const String& version,
                                        const ulo::types::vector_t<ProtectedAreaDescriptor>& descriptors) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreaMap::Build");
  // Built aside and swapped in only at the end, so a failed allocation leaves entries_ as it was.
  std::map<std::uint32_t, Entry> local;
  for (const ProtectedAreaDescriptor& descriptor : descriptors) {
    if (descriptor.size == 0) {
      op.Note() << "skipped area with ID: " << descriptor.id;
      continue;
    }
    std::shared_ptr<ProtectedArea> area;
    try {
      area = std::make_shared<ProtectedArea>(volume, location, version, descriptor.tag);
    } catch (const std::bad_alloc&) {
      return op.Fail(ulo::result::kUnspecifiedError) << "failed to create area for ID: " << descriptor.id;
    }
    // A repeated id replaces the earlier entry; the area it held has not made a file yet.
    local[descriptor.id] = Entry{descriptor.id, descriptor.tag, descriptor.size, std::move(area)};
  }
  entries_.swap(local);
  version_ = version;
  return op.Return(0);
}

ulo::ResultCode ProtectedAreaMap::ForEachEntry(IAreaHandler& handler) {
  const ulo::trace::Function fn("fde::deployment_support::ProtectedAreaMap::ForEachEntry");
  for (const auto& [id, entry] : entries_) {
    if (!entry.area) continue;  // an id asked for by GetArea that had no area
    const ulo::ResultCode rc = handler.HandleEntry(entry);
    if (rc == 0) continue;
    if (rc < 0) return fn.Fail(rc) << "failed to handle entry [" << entry.tag << "]";
    return rc;
  }
  return 0;
}

std::shared_ptr<ProtectedArea> ProtectedAreaMap::GetArea(std::uint32_t id) {
  // operator[] inserts an empty entry for an unknown id; ForEachEntry and MakeAreaInfoList skip it
  // because its area is null.
  Entry& entry = entries_[id];
  entry.id = id;
  return entry.area;
}

drivers::AreaInfoList ProtectedAreaMap::MakeAreaInfoList(const metadata::UnencryptedAreas& areas) const {
  drivers::AreaInfoList list;
  for (const auto& [id, entry] : entries_) {
    if (!entry.area) continue;
    // The path is read from the area's file, so it names wherever that file lies now.
    list.push_back(drivers::AreaInfo{areas.GetArea(id), entry.area->file().GetPath()});
  }
  return list;
}

ulo::ResultCode CreateAreaHandler::HandleEntry(const ProtectedAreaMap::Entry& entry) {
  return entry.area->Create(entry.size, minOffset_);
}

ulo::ResultCode ProtectAreaHandler::HandleEntry(const ProtectedAreaMap::Entry& entry) {
  return protection_->DoProtectSingleFile(entry.area->GetPath(), true);
}

ulo::ResultCode UnprotectAreaHandler::HandleEntry(const ProtectedAreaMap::Entry& entry) {
  const ulo::trace::Function fn("fde::deployment_support::UnprotectAreaHandler::HandleEntry");
  const String path = entry.area->GetPath();
  const ulo::ResultCode exists = ulo::filesystem::Exists(path);
  if (exists < 0) return fn.Fail(exists) << "IsExists returns error for file [" << path << "]";
  // Exists reports failure below 0, and a result of 1 is taken here as the file being absent.
  if (exists == 1) {
    fn.Note() << "file [" << path << "] does not exists, skipping";
    return 0;
  }
  ULO_RETURN_IF_FAILED(fn, protection_->DoProtectSingleFile(path, false))
      << "failed to disable protection for file [" << path << "]";
  return 0;
}

ulo::ResultCode VerifyAreaHandler::HandleEntry(const ProtectedAreaMap::Entry& entry) {
  bool fit = false;
  if (const ulo::ResultCode rc = entry.area->Verify(fit, minOffset_); rc < 0) return rc;
  return fit ? 0 : 1;
}

ulo::ResultCode CloseAreaHandler::HandleEntry(const ProtectedAreaMap::Entry& entry) {
  // Only file_ is given up; a leftover that a failed Move left in the area is still deleted at the
  // area's release.
  entry.area->file().CloseAndKeep();
  return 0;
}

}  // namespace fde::deployment_support
