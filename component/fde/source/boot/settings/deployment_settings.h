#pragma once
// "deploy.jsn" in the pre-boot components folder: for each pre-boot platform, the folders
// the image composer creates in the pre-boot volume and the files it copies there.
//
//   {"create_directories": ["efi\\boot"],
//    "copy": [{"platform": "Efi64", "source": "preboot", "src_dir": "x64", "dst_dir": "efi\\boot",
//              "optional": false, "files": ["bootx64.efi"]}]}
//
// Platform names are exact ("LegacyBios", "Efi32", "Efi64", "All"); entries for another
// platform are skipped unread, so they may hold anything beyond "platform".

#include <cstdint>
#include <memory>

#include "boot/settings/settings_accessor.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"

namespace fde::boot {

// The pre-boot platform values of the boot subsystem that deploy.jsn names.
inline constexpr std::uint32_t kDeployPlatformLegacyBios = 1;
inline constexpr std::uint32_t kDeployPlatformEfi32 = 2;
inline constexpr std::uint32_t kDeployPlatformEfi64 = 3;

enum SourceLocation : std::int32_t {
  Preboot = 0,  // the pre-boot components folder ("preboot")
  Crypto = 1,   // the platform's crypto modules folder ("crypto")
};

struct FileToCopy {
  ulo::types::wstring_t source;       // relative to the source location's folder
  ulo::types::wstring_t destination;  // relative to the root of the pre-boot volume
  SourceLocation sourceLocation = Preboot;
  bool optional = false;
};

struct DeploymentSettings {
  ulo::types::vector_t<FileToCopy> filesToCopy;                // in file order
  ulo::types::vector_t<ulo::types::wstring_t> directoriesToCreate;  // in file order
};

// Empties both lists, then fills them with what applies to `platform`. On failure the lists
// hold what was appended before it; callers discard them.
ulo::ResultCode LoadDeploymentSettingsForPlatform(const std::shared_ptr<settings::ISettingsAccessor>& accessor,
                                                  DeploymentSettings& out, std::uint32_t platform) noexcept;

// Whether an entry for `name` applies to `platform`; 0x80000040 for an unknown name.
ulo::ResultCode ShouldCopyForPlatform(const ulo::types::wstring_t& name, bool& applies,
                                      std::uint32_t platform) noexcept;
// "preboot" or "crypto"; 0x80000040 for anything else.
ulo::ResultCode ParseSource(const ulo::types::wstring_t& name, SourceLocation& location) noexcept;

}  // namespace fde::boot
