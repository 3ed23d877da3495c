/*
 * Builds one set of protected areas and installs them as the disk's unencrypted areas. Create
 * gathers the custom areas once, then makes up to kAttempts attempts, each at a fresh location
 * from the location manager. An attempt checks the sizes, maps eleven areas and checks free space
 * for all of them. It drops any leftover protection, creates the files and spreads the copies. It
 * then writes their disk offsets and the custom areas into one list, protects the files and hands
 * everything to VerifyAndFinalizeAreas. VerifyAndFinalizeAreas sets the areas on disk_ as primary
 * or secondary and checks every file again.
 */
#include "deployment_support/protected_areas_constructor.h"

#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"
#include "deployment_support/fde_file_defrag_protection.h"
#include "deployment_support/regions_excluded_from_encryption.h"
#include "deployment_support/spread_arithmetic.h"
#include "deployment_support/unencrypted_areas_from_sizes.h"
#include "deployment_support/result_codes.h"
#include "system/file/file_extents.h"

namespace fde::deployment_support {
namespace {

namespace helpers = system::storage::helpers;

using ulo::result::kInvalidArgument;
using codes::kNoSpaceLeft;
using ulo::result::kUnexpected;
using ulo::result::kNotSupported;

// The order of bySize fixes each area's id: id N takes bySize[N - 1]. So metadata0..2 are ids 1-3,
// the audit log is 4 and the brick map journals are 5 and 6. The spread calls depend on exactly
// these ids.
ulo::types::vector_t<ProtectedAreaDescriptor> MakeDescriptors(const ProtectedAreasSizes& sizes) {
  const std::uint64_t bySize[] = {sizes.metadata0,        sizes.metadata1,        sizes.metadata2,
                                  sizes.auditLog,         sizes.brickMapJournal1, sizes.brickMapJournal2,
                                  sizes.userDataJournal,  sizes.dumpSectorsJournalHiber, sizes.prebootImage,
                                  sizes.prebootLog,       sizes.remappedArea};
  ulo::types::vector_t<ProtectedAreaDescriptor> descriptors;
  descriptors.reserve(11);
  for (std::uint32_t id = 1; id <= 11; ++id) {
    descriptors.push_back(ProtectedAreaDescriptor{id, String(GetProtectedAreaTag(id)), bySize[id - 1]});
  }
  return descriptors;
}

// Returns the map's areas in the order the ids are given, so index 0 is always the first id
// listed.
ulo::types::vector_t<std::shared_ptr<ProtectedArea>> AreasOf(ProtectedAreaMap& map,
                                                              std::initializer_list<std::uint32_t> ids) {
  ulo::types::vector_t<std::shared_ptr<ProtectedArea>> areas;
  for (const std::uint32_t id : ids) areas.push_back(map.GetArea(id));
  return areas;
}

}  // namespace

ProtectedAreasConstructor::ProtectedAreasConstructor(const ProtectedAreasSizes& sizes,
                                                     const std::shared_ptr<drivers::IDisk>& disk,
                                                     const std::shared_ptr<system::storage::IDiskObject>& storageDisk,
                                                     IFdeProtection* protection, IFileNameMapper* mapper,
                                                     std::shared_ptr<drivers::IDriver> driver)
    : sizes_(sizes),
      disk_(disk),
      storageDisk_(storageDisk),
      protection_(protection),
      mapper_(mapper),
      driver_(std::move(driver)) {}

// Custom areas are collected once, before any attempt, and every attempt reuses the same list.
ulo::ResultCode ProtectedAreasConstructor::Create(std::uint32_t diskType, const String& version,
                                                  protected_file::LocationManagerBase& locationManager,
                                                  const metadata::UnencryptedAreas* oldAreas,
                                                  metadata::UnencryptedAreas& areas) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreasConstructor::Create");
  metadata::UnencryptedAreasList customAreas;
  ulo::ResultCode collected = 0;
  if (oldAreas != nullptr) {
    op.Note() << "copying custom areas from old unencrypted areas";
    collected = oldAreas->GetCustomAreas(&customAreas);
  } else {
    op.Note() << "collecting custom areas from scratch";
    collected = GetCustomUnencryptedAreas(diskType, storageDisk_.get(), customAreas);
  }
  // A failure here ends Create before any attempt is made.
  ULO_RETURN_IF_FAILED(op, collected) << "failed to get custom unencrypted areas";
  // Chooses between SetPrimaryUnencryptedAreas and SetSecondaryUnencryptedAreas in
  // VerifyAndFinalizeAreas.
  const bool primary = oldAreas == nullptr;

  ulo::ResultCode rc = 0;
  // Any rc >= 0 ends the loop as success, positive codes included. After five failed attempts, the
  // last attempt's code is returned.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    op.Note() << "Attempt to create protected area: " << attempt;
    std::shared_ptr<system::storage::VolumeObject> volume;
    String location;
    // Unlike a failed attempt, a failed location search returns at once and leaves the remaining
    // attempts unused.
    ULO_RETURN_IF_FAILED(op, locationManager.SearchLocationForNewProtectedFiles(*storageDisk_, volume, location))
        << "failed to search location for new protected files";
    rc = CreateProtectedAreasAttempt(volume, location, version, primary, customAreas, areas);
    if (rc >= 0) {
      op.Note() << "Attempt succeeded";
      return op.Return(0);
    }
    op.ResultNote(rc) << "Attempt failed";
  }
  return op.Fail(rc) << "all attempts failed";
}

// The partition layout comes from disk_, but the regions are read through the `disk` argument.
// Only the first partition's offset and length are passed on.
ulo::ResultCode ProtectedAreasConstructor::GetCustomUnencryptedAreas(std::uint32_t diskType,
                                                                     system::storage::IDiskObject* disk,
                                                                     metadata::UnencryptedAreasList& customAreas) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreasConstructor::GetCustomUnencryptedAreas");
  drivers::PartitionTableInfo info;
  ULO_RETURN_IF_FAILED(op, disk_->GetDiskPartitionTableInfo(info)) << "failed to get disk partition table info";
  // On a removable MBR disk, this extent only selects which flash-drive kind is traced; no area is
  // added.
  const fde::Extent firstVolumeArea{info.firstPartitionOffset, info.firstPartitionLength};
  ULO_RETURN_IF_FAILED(op, LocateRegionsExcludedFromEncryption(firstVolumeArea, *disk, info.partitionStyle, diskType,
                                                               customAreas))
      << "failed to locate regions excluded from encryption";
  op.Note() << "amount of custom unencrypted areas size: " << customAreas.size();
  return op.Return(0);
}

ulo::ResultCode ProtectedAreasConstructor::CreateProtectedAreasAttempt(
    const std::shared_ptr<system::storage::VolumeObject>& volume, const String& location, const String& version,
    bool primary, const metadata::UnencryptedAreasList& customAreas, metadata::UnencryptedAreas& areas) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreasConstructor::CreateProtectedAreasAttempt");
  // 1. The sizes.
  if (!sizes_.IsValid()) {
    auto line = op.Fail(ulo::result::kInvalidArgument);
    line << "incorrect protected areas sizes: ";
    if (line) PrintProtectedAreasSizes(line.record(), sizes_);
    return line;
  }
  if (auto line = op.Note(); line) {
    line << "trying to create protected areas for following sizes: ";
    PrintProtectedAreasSizes(line.record(), sizes_);
  }
  // The remapped area sits at the start of the disk; no protected file may lie inside it.
  const std::uint64_t minOffset = sizes_.remappedArea;

  // 2. The map; released (and its unfinished files deleted) on leaving, by any path.
  ProtectedAreaMap map;
  // MakeDescriptors is called again on every attempt, so each attempt maps all eleven areas from
  // sizes_.
  ULO_RETURN_IF_FAILED(op, map.Build(volume, location, version, MakeDescriptors(sizes_)))
      << "Failed to build protected area map";
  // 3.-5. Room for all of them, before any file is made.
  std::uint64_t total = 0;
  // Adds the size of every mapped entry. With that total, a volume too small for the whole set
  // fails with kNoSpaceLeft before any file exists.
  for (const auto& [id, entry] : map.entries()) total += entry.size;
  system::storage::VolumeInfo volumeInfo;
  ULO_RETURN_IF_FAILED(op, volume->GetVolumeInfo(volumeInfo)) << "Failed to get volume file system info";
  ULO_FAIL_IF(op, volumeInfo.freeSize < total, kNoSpaceLeft)
      << "Not enough free space on this volume to create protected areas of requested size " << total << " bytes";
  // 6.-8. Protection left over from an earlier run under the same names goes first.
  FdeFileDefragProtection protection(protection_, mapper_, driver_);
  // Runs before the per-file unprotect pass, so the disk facade is back in its base state first.
  ULO_RETURN_IF_FAILED(op, disk_->RevertToBaseState()) << "failed to drop protection from protected areas";
  UnprotectAreaHandler unprotect(&protection);
  // The same handler is reused to undo protection if final verification fails.
  ULO_RETURN_IF_FAILED(op, map.ForEachEntry(unprotect)) << "failed to drop QVIF protection from protected areas";
  // 9. The files.
  CreateAreaHandler create(minOffset);
  // The handler receives minOffset so the files can be kept clear of the remapped area.
  ULO_RETURN_IF_FAILED(op, map.ForEachEntry(create)) << "Failed to create protected areas";
  // 10.-11. The copies apart; the final verification judges what the spreading achieved.
  op.Note() << "Spreading metafile copies on disk";
  // Ids 1-3 are the three metadata copies. A spread failure is only noted, and the attempt goes
  // on.
  if (const ulo::ResultCode rc = SpreadProtectedAreas(volume.get(), AreasOf(map, {1, 2, 3}), minOffset); rc < 0) {
    op.ResultNote(rc, ulo::trace_level::kInfo) << "Failed to spread metafiles across the disk";
  }
  op.Note() << "Spreading brick map journal copies on disk";
  // Ids 5 and 6 are the two brick map journals; the audit log (id 4) is not spread.
  if (const ulo::ResultCode rc = SpreadProtectedAreas(volume.get(), AreasOf(map, {5, 6}), minOffset);
      rc < 0) {
    op.ResultNote(rc, ulo::trace_level::kInfo) << "Failed to spread brick map journals across the disk";
  }
  // 12.-15. The list: the files' disk offsets, then the layout's own regions.
  metadata::UnencryptedAreasList list;
  // Lengths and the other fields come from the sizes; the loop below overwrites only the offsets.
  ULO_RETURN_IF_FAILED(op, metadata::BuildUnencryptedAreasListFromProtectedAreasSizes(::GetTracer(), sizes_, list))
      << "failed to build unencrypted areas list";
  for (const auto& [id, entry] : map.entries()) {
    // Entries without an area keep the offset the sizes-built list gave them.
    if (!entry.area) continue;
    fde::Extent extent{};
    ULO_RETURN_IF_FAILED(op, entry.area->GetDiskExtent(extent)) << "Failed to collect protected area extent";
    list[id].location.offset = extent.offset;
  }
  if (auto line = op.Note(); line) {
    line << "unencrypted areas location: ";
    metadata::PrintUnencryptedAreasList(line.record(), list);
  }
  // The custom areas go after the protected-file entries, in the order they were collected.
  for (std::size_t i = 0; i < customAreas.size(); ++i) {
    ULO_RETURN_IF_FAILED(op, list.append(customAreas[i])) << "failed to copy custom excluded regions";
  }
  // 16. Protection on.
  ProtectAreaHandler protect(&protection);
  // Protection is switched on only after every extent has been read into the list.
  ULO_RETURN_IF_FAILED(op, map.ForEachEntry(protect)) << "Failed to protect the protected areas";
  // 17. Install and check; on failure the files lose their protection before they go.
  if (const ulo::ResultCode rc = VerifyAndFinalizeAreas(map, minOffset, primary, list, areas); rc < 0) {
    op.ResultNote(rc) << "Could not verify and finalize areas";
    // If unprotecting fails, that failure's code is returned instead of the verification error.
    ULO_RETURN_IF_FAILED(op, map.ForEachEntry(unprotect)) << "Failed to unprotect the protected areas";
    return op.Fail(rc) << "returning with error";
  }
  return op.Return(0);
}

ulo::ResultCode ProtectedAreasConstructor::SpreadProtectedAreas(
    system::storage::VolumeObject* volume, const ulo::types::vector_t<std::shared_ptr<ProtectedArea>>& areas,
    std::uint64_t minDiskOffset) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreasConstructor::SpreadProtectedAreas");
  // This check runs before the count check, so even a single copy on such a volume fails.
  ULO_FAIL_IF(op, !helpers::IsVolumeSupportsDefragmentation(::GetTracer(), *volume), ulo::result::kNotSupported)
      << "volume does not support defragmentation";
  // With zero or one copy there is nothing to spread, and no verification is done here.
  if (areas.size() < 2) return op.Return(0);
  std::uint64_t areaSize = 0;
  ULO_RETURN_IF_FAILED(op, areas[0]->file().GetAllocatedSize(areaSize)) << "Failed to get area size[0]";
  for (std::size_t i = 1; i < areas.size(); ++i) {
    std::uint64_t size = 0;
    ULO_RETURN_IF_FAILED(op, areas[i]->file().GetAllocatedSize(size)) << "Failed to get area size[" << i << "]";
    // Allocated sizes must all equal the first copy's size, because a single cluster count A is
    // used for every copy.
    ULO_FAIL_IF(op, size != areaSize, ulo::result::kInvalidArgument) << "Protected areas sent for spread are not copies";
  }
  system::storage::VolumeInfo info;
  ULO_RETURN_IF_FAILED(op, volume->GetVolumeInfo(info)) << "failed to get volume info";
  // The minimum offset names a place on the disk; the arithmetic below counts clusters
  // from the volume's first data cluster.
  std::uint64_t clusterArea = 0;
  ULO_RETURN_IF_FAILED(op, GetClusterAreaDiskOffset(*volume, clusterArea)) << "failed to get volume data offset";
  // S is the cluster size, A the clusters per copy, V the clusters in the volume, and T the first
  // allowed cluster counted from the data area. Example: a 1 MiB copy with S = 4096 gives A = 256.
  // A minimum of 8 MiB with the data area at 1 MiB gives T = 7 MiB / 4096 = 1792.
  const std::uint64_t S = info.clusterSize;
  const std::uint64_t A = AlignUpAndDivideU64(areaSize, S);
  const std::uint64_t V = AlignUpAndDivideU64(info.totalSize, S);
  // If the minimum offset lies at or before the data area, T is 0.
  const std::uint64_t T = AlignUpAndDivideU64(minDiskOffset > clusterArea ? minDiskOffset - clusterArea : 0, S);
  const std::uint64_t n = areas.size();
  // Copies that together need more clusters than the volume has leave no gap to aim at: the
  // unsigned difference would wrap and send the moves past the volume's end.
  std::uint64_t gap = 0;
  // When the copies do not fit, no move is made, but the verification below still runs on every
  // copy.
  const bool fits = spread::Gap(V, n, A, gap);
  if (fits) {
    ULO_FAIL_IF(op, gap == 0, kNoSpaceLeft) << "No space on volume to spread files";
  } else {
    op.ResultNote(kNoSpaceLeft) << "Protected area copies do not fit on volume, not moving them";
  }
  std::uint64_t target = T;
  for (std::size_t i = 0; fits && i < areas.size(); ++i) {
    // Cluster numbers are turned back into disk bytes. With the example above, 1 MiB + 1792 * 4096
    // = 8 MiB. A failed move leaves target unchanged for the next copy.
    if (const ulo::ResultCode rc = areas[i]->Move(clusterArea + target * S); rc < 0) {
      op.ResultNote(rc) << "Could not relocate one protected file";
      continue;
    }
    ulo_px::vector_t<helpers::FileVolumeExtent> extents;
    if (const ulo::ResultCode rc = helpers::GetFileVolumeExtents(::GetTracer(), areas[i]->file().file(), extents);
        rc < 0) {
      op.ResultNote(rc) << "Could not get file offset on disk";
      continue;
    }
    // NextTarget needs the copy's real position, which one extent's lcn gives only when the copy
    // is contiguous.
    if (extents.size() != 1) {
      op.ResultNote(ulo::result::kUnexpected) << "Spreaded protected area is not continuous";
      continue;
    }
    // Where the copies still to place cannot fit behind this one, the target would wrap;
    // they stay where they were made.
    if (!spread::NextTarget(target, V, extents[0].lcn, n - i, A, target)) {
      op.ResultNote(kNoSpaceLeft) << "No space behind protected file for the remaining copies, not moving them";
      break;
    }
  }
  // Every copy is checked, moved or not. One that does not fit fails the whole spread, which the
  // caller only notes.
  for (const auto& area : areas) {
    bool fit = false;
    ULO_RETURN_IF_FAILED(op, area->Verify(fit, minDiskOffset)) << "Failed to verify moved protected area";
    ULO_FAIL_IF(op, !fit, ulo::result::kUnexpected) << "Area is not continuous after move";
  }
  return op.Return(0);
}

ulo::ResultCode ProtectedAreasConstructor::VerifyAndFinalizeAreas(ProtectedAreaMap& map, std::uint64_t minDiskOffset,
                                                                  bool primary,
                                                                  const metadata::UnencryptedAreasList& list,
                                                                  metadata::UnencryptedAreas& areas) {
  ulo::trace::Operation op("fde::deployment_support::ProtectedAreasConstructor::VerifyAndFinalizeAreas");
  metadata::UnencryptedAreas created;
  // The installed set is built from the list first; `areas` is assigned only after every check
  // passes.
  ULO_RETURN_IF_FAILED(op, created.Initialize(list)) << "failed to create unencrypted areas";
  const drivers::AreaInfoList infos = map.MakeAreaInfoList(created);
  if (primary) {
    ULO_RETURN_IF_FAILED(op, disk_->SetPrimaryUnencryptedAreas(created, infos))
        << "IDisk::SetPrimaryUnencryptedAreas() failed";
  } else {
    ULO_RETURN_IF_FAILED(op, disk_->SetSecondaryUnencryptedAreas(created, infos))
        << "IDisk::SetSecondaryUnencryptedAreas() failed";
  }
  VerifyAreaHandler verify(minDiskOffset);
  // A negative result is an error. A positive one counts areas found non-contiguous and becomes
  // kUnexpected.
  ulo::ResultCode verified = map.ForEachEntry(verify);
  if (verified < 0) {
    op.ResultNote(verified) << "Failed to verify protected areas";
  } else if (verified > 0) {
    verified = ulo::result::kUnexpected;
    op.ResultNote(verified) << "Some protected areas are not continuous, aborting";
  }
  if (verified != 0) {
    // Undoes the Set call above. If the revert itself fails, its own code is returned instead.
    ULO_RETURN_IF_FAILED(op, disk_->RevertToBaseState()) << "IDisk::RevertToBaseState() failed";
    return op.Return(verified);
  }
  CloseAreaHandler close;
  // The result of closing is ignored, because by now the set is already installed and verified.
  map.ForEachEntry(close);
  areas = created;
  return op.Return(0);
}

}  // namespace fde::deployment_support
