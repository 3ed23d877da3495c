/*
 * Turns a deployment settings document into two lists for one platform. Folders to create come
 * from the create_directories array. Files to copy come from the copy entries whose platform name
 * applies. Each applying entry gives a source, a source and destination folder, an optional flag
 * and a list of names. Every name becomes one FileToCopy carrying both joined paths. Platform and
 * source names must match fixed strings exactly, and an unknown one fails the whole load with
 * kUnexpected.
 */
#include "boot/settings/deployment_settings.h"

#include <utility>

#include "boot/settings/impl/getter.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

using settings::impl::ArrayElementGetter;
using settings::impl::NodeRef;
using settings::impl::ObjectMemberGetter;

// Folder and name with one backslash between them (none after an empty folder or one that
// already ends with a separator); an empty name leaves the folder as it is.
ulo::types::wstring_t Join(const ulo::types::wstring_t& folder, const ulo::types::wstring_t& name) {
  ulo::types::wstring_t path = folder;
  ulo::filesystem::Append(path, name);
  return path;
}

}  // namespace

ulo::ResultCode ShouldCopyForPlatform(const ulo::types::wstring_t& name, bool& applies,
                                      std::uint32_t platform) noexcept {
  const ulo::trace::Function fn("fde::boot::ShouldCopyForPlatform");
  // Exact, case-sensitive comparisons. "All" applies whatever `platform` holds, even a value
  // matching none of the three constants.
  if (name == u"LegacyBios") {
    applies = platform == kDeployPlatformLegacyBios;
  } else if (name == u"Efi64") {
    applies = platform == kDeployPlatformEfi64;
  } else if (name == u"Efi32") {
    applies = platform == kDeployPlatformEfi32;
  } else if (name == u"All") {
    applies = true;
  } else {
    return fn.Fail(ulo::result::kUnexpected) << "Unexpected platform " << name;
  }
  return ulo::result::kNoError;
}

ulo::ResultCode ParseSource(const ulo::types::wstring_t& name, SourceLocation& location) noexcept {
  const ulo::trace::Function fn("fde::boot::ParseSource");
  if (name == u"preboot") {
    location = Preboot;
  } else if (name == u"crypto") {
    location = Crypto;
  } else {
    return fn.Fail(ulo::result::kUnexpected) << "Unexpected source " << name;
  }
  return ulo::result::kNoError;
}

ulo::ResultCode LoadDeploymentSettingsForPlatform(const std::shared_ptr<settings::ISettingsAccessor>& accessor,
                                                  DeploymentSettings& out, std::uint32_t platform) noexcept {
  ulo::trace::Operation op("fde::boot::LoadDeploymentSettingsForPlatform");
  // Cleared before anything can fail, so after a failure the lists hold only what this call added,
  // never earlier contents.
  out.directoriesToCreate.clear();
  out.filesToCopy.clear();
  // A null accessor fails here with kInvalidArgument, after the lists are already cleared.
  ULO_FAIL_IF(op, accessor == nullptr, ulo::result::kInvalidArgument) << "Could not load deploy settings";
  std::shared_ptr<settings::impl::Document> document;
  ULO_RETURN_IF_FAILED(op, accessor->Load(document)) << "Could not load deploy settings";

  NodeRef directories;
  ULO_RETURN_IF_FAILED(op, ObjectMemberGetter(*document, "create_directories").AsArray(directories))
      << "create_directories section not found";
  const std::uint32_t directory_count = settings::impl::ElementCount(directories);
  for (std::uint32_t i = 0; i < directory_count; ++i) {
    ulo::types::wstring_t directory;
    // A non-string element ends the whole load instead of being skipped.
    ULO_RETURN_IF_FAILED(op, ArrayElementGetter(directories, static_cast<std::int32_t>(i)).AsString(directory))
        << "Directory to create should be string";
    try {
      // push_back may throw bad_alloc. This noexcept function catches it and returns kOutOfMemory
      // with the list partly filled.
      out.directoriesToCreate.push_back(std::move(directory));
    } catch (...) {
      return op.Fail(ulo::result::kOutOfMemory) << "Not enough memory";
    }
  }

  NodeRef entries;
  ULO_RETURN_IF_FAILED(op, ObjectMemberGetter(*document, "copy").AsArray(entries)) << "copy section not found";
  const std::uint32_t entry_count = settings::impl::ElementCount(entries);
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    NodeRef entry;
    ULO_RETURN_IF_FAILED(op, ArrayElementGetter(entries, static_cast<std::int32_t>(i)).AsObject(entry))
        << "Copy section should be object";
    ulo::types::wstring_t name;
    ULO_RETURN_IF_FAILED(op, ObjectMemberGetter(entry, "platform").AsString(name))
        << "platform property should be string";
    bool applies = false;
    // An unknown platform name fails the load even when other entries would apply. The code is
    // returned as ShouldCopyForPlatform traced it.
    if (const ulo::ResultCode rc = ShouldCopyForPlatform(name, applies, platform); ulo::Failed(rc)) {
      return op.Return(rc);
    }
    // Entries for other platforms are skipped before anything else is read, so their source,
    // folders, flag and files are never checked.
    if (!applies) continue;

    ulo::types::wstring_t source;
    ULO_RETURN_IF_FAILED(op, ObjectMemberGetter(entry, "source").AsString(source))
        << "source property should be string";
    // The initial value is only a placeholder; ParseSource overwrites it or the load fails.
    SourceLocation location = Preboot;
    ULO_RETURN_IF_FAILED(op, ParseSource(source, location)) << "failed to parse source";
    ulo::types::wstring_t source_dir;
    ulo::types::wstring_t destination_dir;
    ULO_RETURN_IF_FAILED(op, ObjectMemberGetter(entry, "src_dir").AsString(source_dir))
        << "src_dir property should be string";
    ULO_RETURN_IF_FAILED(op, ObjectMemberGetter(entry, "dst_dir").AsString(destination_dir))
        << "dst_dir property should be string";
    bool optional = false;
    // One flag covers every file the entry lists.
    ULO_RETURN_IF_FAILED(op, ObjectMemberGetter(entry, "optional").AsBool(optional))
        << "optional property should be boolean";
    NodeRef files;
    ULO_RETURN_IF_FAILED(op, ObjectMemberGetter(entry, "files").AsArray(files)) << "files property missing";
    const std::uint32_t file_count = settings::impl::ElementCount(files);
    // An empty files array is accepted and adds nothing to filesToCopy.
    for (std::uint32_t f = 0; f < file_count; ++f) {
      ulo::types::wstring_t file;
      ULO_RETURN_IF_FAILED(op, ArrayElementGetter(files, static_cast<std::int32_t>(f)).AsString(file))
          << "file name should be string";
      try {
        // Example: src_dir "x64", dst_dir "" and file "boot.efi" give source "x64\boot.efi" and
        // destination "boot.efi", following Join's rules for an empty folder.
        out.filesToCopy.push_back(FileToCopy{Join(source_dir, file), Join(destination_dir, file), location, optional});
      } catch (...) {
        return op.Fail(ulo::result::kOutOfMemory) << "Not enough memory";
      }
    }
  }
  // Success is reported only after every entry was read; directoriesToCreate keeps the document's
  // order.
  return op.Return(ulo::result::kNoError);
}

}  // namespace fde::boot
