#pragma once
// The guards the boot subsystem hands out for deployment and removal.

#include <cstdint>

#include "boot/subsystem/boot_guard.h"
#include "component/ulo/io/file.h"
#include "component/ulo/result/result_code.h"

namespace fde::boot::impl {

// Nothing to finish: legacy BIOS deployment, MBR removal.
class TrivialBootGuard final : public IBootGuard {
 public:
  ulo::ResultCode Finish() noexcept override;
};

// Holds the two boot manager file handles (the Windows files, or their "winboot" copies)
// opened without sharing; destruction closes bootx64 first, then bootmgfw.
class UefiBootGuardBase : public IBootGuard {
 public:
  UefiBootGuardBase(std::uint32_t diskNumber, ulo::File bootmgfw, ulo::File bootx64) noexcept
      : diskNumber_(diskNumber), bootmgfw_(std::move(bootmgfw)), bootx64_(std::move(bootx64)) {}
  ~UefiBootGuardBase() override { bootx64_.CloseNoThrow(); }

 protected:
  std::uint32_t diskNumber_;
  ulo::File bootmgfw_;
  ulo::File bootx64_;
};

// Finish replaces the boot manager files by the FDE boot loader.
class BootDeployGuardUefi final : public UefiBootGuardBase {
 public:
  using UefiBootGuardBase::UefiBootGuardBase;
  ulo::ResultCode Finish() noexcept override;
};

// The Windows files are back already; Finish closes the copies and deletes the FDE folder
// (and, for the boot disk, "PbeBootDiskData").
class BootRemoveGuardUefiV5 final : public UefiBootGuardBase {
 public:
  BootRemoveGuardUefiV5(std::uint32_t diskNumber, ulo::File bootmgfw, ulo::File bootx64,
                        bool deleteBootDiskData) noexcept
      : UefiBootGuardBase(diskNumber, std::move(bootmgfw), std::move(bootx64)),
        deleteBootDiskData_(deleteBootDiskData) {}
  ulo::ResultCode Finish() noexcept override;

 private:
  bool deleteBootDiskData_;
};

// Images of versions 3 and 4: Finish deletes the FDE folder only.
class LegacyUefiRemoveGuard final : public IBootGuard {
 public:
  explicit LegacyUefiRemoveGuard(std::uint32_t diskNumber) noexcept : diskNumber_(diskNumber) {}
  ulo::ResultCode Finish() noexcept override;

 private:
  std::uint32_t diskNumber_;
};

// Each stores a new guard in `owner` (destroying the one held before); 0x80000041 without
// memory. The handles are taken over: the caller's files are closed objects afterwards.
ulo::ResultCode CreateTrivialBootGuard(BootGuardOwner& owner) noexcept;
ulo::ResultCode CreateBootDeployGuardUefi(std::uint32_t diskNumber, ulo::File& bootmgfw, ulo::File& bootx64,
                                          BootGuardOwner& owner) noexcept;
ulo::ResultCode CreateBootRemoveGuardUefiV5(std::uint32_t diskNumber, ulo::File& bootmgfw, ulo::File& bootx64,
                                            bool deleteBootDiskData, BootGuardOwner& owner) noexcept;
ulo::ResultCode CreateLegacyUefiRemoveGuard(std::uint32_t diskNumber, BootGuardOwner& owner) noexcept;

}  // namespace fde::boot::impl
