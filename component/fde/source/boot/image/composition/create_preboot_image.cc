/*
 * Builds a complete pre-boot image and then fills its volume. CreatePrebootImage checks that a
 * size can be calculated, composes the image, creates a fresh boot log, reopens the image to reach
 * its volume, and hands the open volume to ComposeImageVolumeForPlatform. That function reads
 * "deploy.jsn" from the components folder, creates the listed directories, copies the listed files
 * from the components or crypto folder, and then brings the pre-boot settings in the volume up to
 * date. The volume is saved only after every step has succeeded.
 */
#include "boot/image/composition/create_preboot_image.h"

#include "boot/image/boot_log.h"
#include "boot/image/composition/crypto_modules_directory.h"
#include "boot/image/compose_pbe_image.h"
#include "boot/image/image_sizing.h"
#include "boot/image/preboot_image_accessor.h"
#include "boot/settings/deployment_settings.h"
#include "boot/settings/host_file_to_volume.h"
#include "boot/settings/pba_settings_manager.h"
#include "boot/settings/settings_accessor.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

// Returns left with right appended by the library's path append; left itself is not changed.
ulo::types::wstring_t Join(const ulo::types::wstring_t& left, const ulo::types::wstring_t& right) {
  ulo::types::wstring_t path = left;
  ulo::filesystem::Append(path, right);
  return path;
}

}  // namespace

ulo::ResultCode ComposeImageVolumeForPlatform(const ulo::types::wstring_t& componentsPath,
                                              const FourStringRecord& cryptoModulePaths, std::uint32_t platform,
                                              PbeVolume& volume) noexcept {
  ulo::trace::Operation op("fde::boot::ComposeImageVolumeForPlatform");
  // String and container work may throw; the function is noexcept, so every exception becomes out
  // of memory.
  try {
    const ulo::types::wstring_t configPath = Join(componentsPath, u"deploy.jsn");
    op.Note() << "Deployment config file path: " << configPath;
    std::shared_ptr<settings::ISettingsAccessor> accessor;
    ULO_RETURN_IF_FAILED(op, settings::CreateSettingsAccessor(configPath, accessor))
        << "Could not create deployment settings accessor";
    DeploymentSettings deployment;
    // The settings are loaded for the platform and supply the directories to create and the files
    // to copy.
    ULO_RETURN_IF_FAILED(op, LoadDeploymentSettingsForPlatform(accessor, deployment, platform))
        << "Could not load deployment settings";
    ulo::types::wstring_t cryptoDirectory;
    ULO_RETURN_IF_FAILED(op, GetCryptoModulesDirectory(cryptoModulePaths, cryptoDirectory, platform))
        << "Could not get crypto modules directory";
    op.Note() << "Preboot components path: " << componentsPath;
    op.Note() << "Crypto modules path: " << cryptoDirectory;

    // All listed directories are created, in order and rooted at "\", before any file is copied,
    // so that copies can target them.
    for (const ulo::types::wstring_t& directory : deployment.directoriesToCreate) {
      const ulo::types::wstring_t path = Join(u"\\", directory);
      op.Note() << "Creating directory [" << path << "]...";
      ULO_RETURN_IF_FAILED(op, volume.CreateDirectoryNode(path.c_str())) << "Failed to create directory [" << path << "]";
    }
    for (const FileToCopy& file : deployment.filesToCopy) {
      const ulo::types::wstring_t* base = nullptr;
      // Each file names where its source lives. Only the components folder and the crypto folder
      // are known; any other value stops the whole composition.
      if (file.sourceLocation == Preboot) {
        base = &componentsPath;
      } else if (file.sourceLocation == Crypto) {
        base = &cryptoDirectory;
      } else {
        return op.Fail(ulo::result::kUnexpected)
               << "Unexpected source location " << static_cast<std::int32_t>(file.sourceLocation);
      }
      const ulo::types::wstring_t hostPath = Join(*base, file.source);
      const ulo::types::wstring_t volumePath = Join(u"\\", file.destination);
      op.Note() << "Copying file [" << hostPath << "] to [" << volumePath << "]...";
      if (file.optional) {
        // Only optional files are checked beforehand. One that fails the check is skipped with an
        // info note, while a mandatory file goes straight to the copy and its failure stops the
        // run.
        if (const ulo::ResultCode rc = CheckIsFileAcceptableForPba(hostPath); ulo::Failed(rc)) {
          op.ResultNote(rc, ulo::trace_level::kInfo) << "Could not find optional file. Skip copying.";
          continue;
        }
      }
      ULO_RETURN_IF_FAILED(op, CopyHostFileToPbeVolume(hostPath, volumePath.c_str(), volume))
          << "Failed to copy file [" << hostPath << "] to [" << volumePath << "]";
    }

    // The settings manager works on files inside the volume, so it runs after all copies: it loads
    // them, updates localizations and layouts, then applies auto-logon settings from the
    // components folder.
    PbaSettingsManager manager(&volume);
    ULO_RETURN_IF_FAILED(op, manager.Load()) << "Failed to load PBA settings";
    ULO_RETURN_IF_FAILED(op, manager.UpdateLocalizationsAndLayouts()) << "CopyLocalizationsAndLayouts failed";
    ULO_RETURN_IF_FAILED(op, manager.ApplyLegacyAutoLogonSettings(componentsPath)) << "ApplyLegacyAutoLogonSettings failed";
    return op.Return(0);
  } catch (...) {
    return op.Fail(ulo::result::kOutOfMemory) << "Out of memory";
  }
}

ulo::ResultCode CreatePrebootImage(const metadata::BootStreamSet& streams, const ulo::types::wstring_t& componentsPath,
                                   std::uint32_t platform, const FourStringRecord& cryptoModulePaths,
                                   const PbeImageParameters& parameters, const StartupSettings& settings) noexcept {
  ulo::trace::Operation op("fde::boot::CreatePrebootImage");
  ULO_FAIL_IF(op, streams.prebootImage == nullptr || parameters.sizes == nullptr, ulo::result::kInvalidArgument)
      << "Invalid arguments";
  std::uint32_t size = 0;
  // Computed first, so a sizing failure stops before anything is written; the size itself is not
  // used further.
  ULO_RETURN_IF_FAILED(op, CalculatePrebootImageSize(*parameters.sizes, componentsPath, platform,
                                                     streams.prebootImage->GetSectorSize(), size))
      << "CalculatePrebootImageSize failed";
  // Writes the regions, the empty volume and the header, in that order.
  ULO_RETURN_IF_FAILED(op, ComposePbeImage(streams, componentsPath, platform, parameters, settings))
      << "ComposePbeImage failed";
  ULO_RETURN_IF_FAILED(op, CreateBootLog(streams.prebootLog)) << "failed to create boot log";

  std::shared_ptr<IPrebootImageAccessor> image;
  // A second accessor, opened from the stream alone, supplies the volume streams of the image just
  // composed.
  ULO_RETURN_IF_FAILED(op, CreatePrebootImageAccessor(streams.prebootImage, &image)) << "failed to create image accessor";
  PbeVolumeStreamPair pair;
  ULO_RETURN_IF_FAILED(op, image->GetPbeVolumeStreams(&pair)) << "failed to get PBE volume stream set";
  // Closed discarding what the filling wrote when a step below fails.
  PbeVolume volume;
  const PbeVolume::VolumeStreams volumes = {pair.first, pair.second};
  // The volume already exists from the composition, so it is opened rather than created.
  ULO_RETURN_IF_FAILED(op, volume.Open(volumes)) << "pbeVolume.Open failed";
  ULO_RETURN_IF_FAILED(op, ComposeImageVolumeForPlatform(componentsPath, cryptoModulePaths, platform, volume))
      << "ComposeImageVolumeForPlatform failed";
  // Close(false) saves; it is reached only when the filling succeeded.
  ULO_RETURN_IF_FAILED(op, volume.Close(false)) << "failed to save pbe volume";
  return op.Return(0);
}

}  // namespace fde::boot
