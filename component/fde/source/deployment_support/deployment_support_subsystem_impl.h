/*
 * Declares the concrete subsystem. It keeps a copy of the dependencies and owns a location
 * manager. Both creation entry points go through one private CreateAreas, and all three deletion
 * entry points go through DeleteWithMode. The static deletion helpers take every collaborator as a
 * parameter instead of reading members, so they can run over any location manager.
 * WipeFileContentPartly is declared for the per-file deletion step.
 */
#pragma once
// The subsystem behind IDeploymentSupportSubsystem, and the deletion helpers it shares.

#include <cstdint>
#include <memory>

#include "deployment_support/deployment_support_subsystem.h"
#include "deployment_support/location_manager.h"

namespace fde::deployment_support {

class DeploymentSupportSubsystem final : public IDeploymentSupportSubsystem {
 public:
  // The dependencies are copied, so the subsystem holds its own references; ownership of the
  // location manager moves in.
  DeploymentSupportSubsystem(const DeploymentSupportDependencies& dependencies,
                             std::unique_ptr<protected_file::LocationManagerBase> locationManager) noexcept
      : dependencies_(dependencies), locationManager_(std::move(locationManager)) {}
  // Releases the location manager explicitly, before the copied dependencies are destroyed.
  ~DeploymentSupportSubsystem() override { locationManager_.reset(); }

  ulo::ResultCode CreatePrimaryAreas(std::uint32_t diskType, const ProtectedAreasSizes& sizes,
                                     const std::shared_ptr<drivers::IDisk>& disk,
                                     const std::shared_ptr<system::storage::IDiskObject>& storageDisk,
                                     metadata::UnencryptedAreas& areas) override;
  ulo::ResultCode CreateSecondaryAreas(std::uint32_t diskType, const metadata::UnencryptedAreas& oldAreas,
                                       const ProtectedAreasSizes& sizes, std::shared_ptr<drivers::IDisk> disk,
                                       std::shared_ptr<system::storage::IDiskObject> storageDisk,
                                       metadata::UnencryptedAreas& areas) override;
  ulo::ResultCode DeleteAllProtectedFiles(system::storage::IDiskObject* disk) override;
  ulo::ResultCode DeleteOldInstanceOfProtectedFiles(system::storage::IDiskObject* disk) override;
  ulo::ResultCode DeleteNewInstanceOfProtectedFiles(system::storage::IDiskObject* disk) override;
  ulo::ResultCode DeduceUnencryptedAreasFromDiskLayout(std::uint32_t diskType, system::storage::IDiskObject* disk,
                                                       metadata::UnencryptedAreas& areas) override;

  // `disk` must be non-null: it is dereferenced both to list the files and to read the disk
  // properties.
  static ulo::ResultCode DeleteProtectedFilesWithMethod(protected_file::LocationManagerBase& locationManager,
                                                        IFileNameMapper* mapper, IFdeProtection* protection,
                                                        const std::shared_ptr<drivers::IDriver>& driver,
                                                        system::storage::IDiskObject* disk, std::uint32_t mode);
  // Stops at the first file that cannot be unprotected or removed.
  static ulo::ResultCode DeleteAllFiles(IFileNameMapper* mapper, IFdeProtection* protection,
                                        const std::shared_ptr<drivers::IDriver>& driver,
                                        const protected_file::PathList& paths, std::uint16_t sectorSize);
  // Overwrites the file's head with up to sectorSize bytes, disables its defrag protection, then
  // removes it. A failed overwrite is only traced.
  static ulo::ResultCode UnprotectAndDeleteFile(const std::shared_ptr<drivers::IDriver>& driver,
                                                const ulo::types::wstring_t& path, std::uint16_t sectorSize,
                                                IFileNameMapper* mapper, IFdeProtection* protection);

 private:
  // What slots 1 to 5 take first.
  struct Preamble {
    // Fetched first, because the driver is opened through it.
    std::shared_ptr<drivers::IDriversSubsystem> driversSubsystem;
    // The global driver functions, used by the areas constructor and by defrag protection during
    // deletion.
    std::shared_ptr<drivers::IDriver> driver;
    ulo::InterfaceRef<IFdeProtection> protection;
    ulo::InterfaceRef<IFileNameMapper> mapper;
  };
  // Scope is the trace operation of the calling entry point, so preamble failures are reported
  // under that entry point's name.
  template <class Scope>
  ulo::ResultCode TakePreamble(Scope& scope, Preamble& preamble);
  // A null oldAreas means primary creation; a non-null one means secondary creation.
  ulo::ResultCode CreateAreas(std::uint32_t diskType, const metadata::UnencryptedAreas* oldAreas,
                              const ProtectedAreasSizes& sizes, const std::shared_ptr<drivers::IDisk>& disk,
                              const std::shared_ptr<system::storage::IDiskObject>& storageDisk,
                              metadata::UnencryptedAreas& areas);
  // Any mode other than kAllFiles or kOldInstance is traced as the new instance.
  ulo::ResultCode DeleteWithMode(system::storage::IDiskObject* disk, std::uint32_t mode);

  DeploymentSupportDependencies dependencies_;
  // Set once at construction; area creation and deletion only borrow it.
  std::unique_ptr<protected_file::LocationManagerBase> locationManager_;
};

// Overwrites the first min(length, size) bytes of an existing file with 0xAA.
ulo::ResultCode WipeFileContentPartly(const ulo::types::wstring_t& path, std::uint32_t length);

}  // namespace fde::deployment_support
