/*
 * Finds and lists the protected files at one fixed location. The fixed manager first checks that
 * one of the disk's volumes holds its location, then lists files there through the shared base
 * enumeration. That enumeration searches the location with the protected-file pattern and builds a
 * dotted token from the current version string. It keeps each match according to the mode. A
 * missing location, or a search that matches nothing, succeeds with no paths added; any other
 * search error fails. FindHandle closes the search on every return path.
 */
#include "deployment_support/location_manager.h"

#include <algorithm>

#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"
#include "deployment_support/path_components.h"
#include "platform/error.h"
#include "platform/find.h"

namespace fde::deployment_support::protected_file {
namespace {

// A plain search over UTF-16 units. An empty token is found in any non-empty text, but never in
// empty text.
bool Contains(const String& text, const String& token) {
  const char16_t* begin = text.data();
  const char16_t* end = begin + text.size();
  return std::search(begin, end, token.data(), token.data() + token.size()) != end;
}

// Closes a directory search when it goes out of scope.
class FindHandle {
 public:
  explicit FindHandle(platform::HANDLE handle) noexcept : handle_(handle) {}
  // Closes the handle only when it is valid; with copying deleted, each search handle is closed
  // once at most.
  ~FindHandle() {
    if (IsValid()) platform::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  bool IsValid() const noexcept { return handle_ != platform::INVALID_HANDLE_VALUE; }
  platform::HANDLE get() const noexcept { return handle_; }

 private:
  platform::HANDLE handle_;
};

}  // namespace

ulo::ResultCode FixedLocationBasedLocationManager::FindVolumeForLocation(
    system::storage::IDiskObject& disk, std::shared_ptr<system::storage::VolumeObject>* volume) {
  ulo::trace::Operation op("fde::deployment_support::protected_file::FixedLocationBasedLocationManager::FindVolumeForLocation");
  // The first volume that claims the location wins, and later volumes are not asked.
  for (const auto& candidate : disk.GetVolumes()) {
    bool belongs = false;
    // A volume whose check fails ends the whole search with that failure instead of being skipped.
    ULO_RETURN_IF_FAILED(op, candidate->IsPathBelongsToVolume(location_, belongs)) << "failed to check path";
    if (!belongs) continue;
    // A null `volume` asks only whether the location is on this disk, so EnumerateDisks runs only
    // when the caller wants the volume back.
    if (volume != nullptr) {
      ULO_RETURN_IF_FAILED(op, candidate->EnumerateDisks()) << "failed to enumerate disks";
      *volume = candidate;
    }
    return op.Return(0);
  }
  // Also the result for a disk with no volumes at all.
  return op.Fail(ulo::result::kNotFound)
         << "fixed location [" << location_ << "] does not belong to disk [" << disk.GetName() << "]";
}

ulo::ResultCode FixedLocationBasedLocationManager::SearchLocationForNewProtectedFiles(
    system::storage::IDiskObject& disk, std::shared_ptr<system::storage::VolumeObject>& volume, String& location) {
  ulo::trace::Operation op(
      "fde::deployment_support::protected_file::FixedLocationBasedLocationManager::SearchLocationForNewProtectedFiles");
  ULO_RETURN_IF_FAILED(op, FindVolumeForLocation(disk, &volume)) << "fixed location does not belong to given disk";
  location = location_;
  return op.Return(0);
}

ulo::ResultCode FixedLocationBasedLocationManager::EnumerateExistingProtectedFiles(system::storage::IDiskObject& disk,
                                                                                   std::uint32_t mode,
                                                                                   PathList& paths) {
  ulo::trace::Operation op(
      "fde::deployment_support::protected_file::FixedLocationBasedLocationManager::EnumerateExistingProtectedFiles");
  // The membership check comes first, so a location on another disk fails here instead of listing
  // that disk's files.
  ULO_RETURN_IF_FAILED(op, FindVolumeForLocation(disk, nullptr)) << "fixed location does not belong to given disk";
  ULO_RETURN_IF_FAILED(op, EnumerateFdeFiles(location_, mode, paths)) << "failed to enumerate FDE files";
  return op.Return(0);
}

ulo::ResultCode LocationManagerBase::EnumerateFdeFiles(const String& location, std::uint32_t mode, PathList& paths) {
  ulo::trace::Operation op("fde::deployment_support::protected_file::LocationManagerBase::EnumerateFdeFiles");
  // Any nonzero result from Exists counts as absent: it is traced at info level and succeeds
  // without adding paths.
  if (const ulo::ResultCode exists = ulo::filesystem::Exists(location); exists != 0) {
    op.Failed(0, ulo::trace_level::kInfo) << "path [" << location << "] does not exists, res: "
                                          << ulo::trace::Code(exists);
    return op.Return(0);
  }
  String searchPath(location);
  ulo::filesystem::Append(searchPath, String(kProtectedFileSearchPattern));
  platform::WIN32_FIND_DATAW entry;
  const FindHandle search(platform::FindFirstFileW(searchPath.data(), &entry));
  if (!search.IsValid()) {
    const std::uint32_t error = platform::GetLastError();
    // A pattern that matches no file is not an error: it succeeds with nothing added.
    if (error == platform::ERROR_FILE_NOT_FOUND) {
      op.Failed(0, ulo::trace_level::kInfo) << "protected files cannot be found at location : [" << location << "]";
      return op.Return(0);
    }
    return op.Fail(ulo::trace::Win32(error)) << "Error occurred while starting search with mask: [" << searchPath
                                             << "]";
  }
  // Dots on both sides make the version match only as a whole dotted field. With version "1.2",
  // the token is ".1.2.": it is found in "…}.1.2.META1.bin" but not in "…}.1.20.META1.bin". The
  // test below runs over the whole path, location included.
  String token(u".");
  token.append(GetCurrentVersionString());
  token.append(u".");
  op.Note() << "current version string is [" << token << "]";
  do {
    String path(location);
    const char16_t* name = entry.cFileName;
    // The length stops at the first NUL, or at 260 units if none is found there.
    const std::size_t length = std::find(name, name + 260, u'\0') - name;
    ulo::filesystem::Append(path, String(name, length));
    const bool current = Contains(path, token);
    // Any other mode value adds nothing, yet the enumeration still succeeds.
    switch (mode) {
      case kAllFiles:
        paths.push_back(path);
        op.Note() << "added file [" << path << "]";
        break;
      case kNewInstance:
        if (current) {
          paths.push_back(path);
          op.Note() << "added file [" << path << "], as it contains current version";
        } else {
          op.Note() << "skipping file [" << path << "], as it does not contain current version";
        }
        break;
      case kOldInstance:
        if (!current) {
          paths.push_back(path);
          op.Note() << "added file [" << path << "], as it does not contain current version";
        } else {
          op.Note() << "skipping file [" << path << "], as it contains current version";
        }
        break;
      default:
        break;
    }
  } while (platform::FindNextFileW(search.get(), &entry));
  // The loop ends when FindNextFileW fails. Any last error other than no-more-files fails the
  // call, but the paths already appended stay in `paths`.
  if (const std::uint32_t error = platform::GetLastError(); error != platform::ERROR_NO_MORE_FILES) {
    return op.Fail(ulo::trace::Win32(error)) << "error occurred during enumerating files";
  }
  return op.Return(0);
}

}  // namespace fde::deployment_support::protected_file
