/*
 * Each Create function allocates a guard through Install and stores it in the owner. Each Finish
 * passes the stored disk number, and any file handles or flag, to the matching uefi Finish
 * function and returns its failure. TrivialBootGuard has nothing to do and returns 0.
 */
#include "boot/subsystem/boot_guards.h"

#include <new>

#include "boot/uefi/loader_deployment.h"
#include "boot/uefi/loader_removal.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot::impl {
namespace {

template <class Guard, class... Args>
ulo::ResultCode Install(BootGuardOwner& owner, Args&&... args) noexcept {
  // The nothrow new keeps these noexcept functions from throwing; the owner is reset only after a
  // successful allocation, so the guard it held before survives an out-of-memory failure.
  Guard* guard = new (std::nothrow) Guard(std::forward<Args>(args)...);
  if (guard == nullptr) return ulo::result::kOutOfMemory;
  owner.reset(guard);
  return 0;
}

}  // namespace

ulo::ResultCode TrivialBootGuard::Finish() noexcept {
  ulo::trace::Operation op("fde::boot::impl::TrivialBootGuard::Finish");
  return op.Return(0);
}

ulo::ResultCode BootDeployGuardUefi::Finish() noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootDeployGuardUefi::Finish");
  ULO_RETURN_IF_FAILED(op, uefi::FinishDeploy(diskNumber_, bootmgfw_, bootx64_))
      << "Failed to finish deploy EFI boot loader";
  return op.Return(0);
}

ulo::ResultCode BootRemoveGuardUefiV5::Finish() noexcept {
  ulo::trace::Operation op("fde::boot::impl::BootRemoveGuardUefiV5::Finish");
  ULO_RETURN_IF_FAILED(op, uefi::FinishRemoveV5(diskNumber_, bootmgfw_, deleteBootDiskData_, bootx64_))
      << "Failed to finish remove EFI boot loader";
  return op.Return(0);
}

ulo::ResultCode LegacyUefiRemoveGuard::Finish() noexcept {
  ulo::trace::Operation op("fde::boot::impl::LegacyUefiRemoveGuard::Finish");
  ULO_RETURN_IF_FAILED(op, uefi::FinishRemoveLegacy(diskNumber_)) << "Failed to finish removal of legacy EFI boot loader";
  return op.Return(0);
}

ulo::ResultCode CreateTrivialBootGuard(BootGuardOwner& owner) noexcept { return Install<TrivialBootGuard>(owner); }

ulo::ResultCode CreateBootDeployGuardUefi(std::uint32_t diskNumber, ulo::File& bootmgfw, ulo::File& bootx64,
                                          BootGuardOwner& owner) noexcept {
  // Moving from the caller's File references transfers the open handles into the guard.
  return Install<BootDeployGuardUefi>(owner, diskNumber, std::move(bootmgfw), std::move(bootx64));
}

ulo::ResultCode CreateBootRemoveGuardUefiV5(std::uint32_t diskNumber, ulo::File& bootmgfw, ulo::File& bootx64,
                                            bool deleteBootDiskData, BootGuardOwner& owner) noexcept {
  // deleteBootDiskData is stored unchanged and passed to FinishRemoveV5 when Finish runs.
  return Install<BootRemoveGuardUefiV5>(owner, diskNumber, std::move(bootmgfw), std::move(bootx64),
                                        deleteBootDiskData);
}

ulo::ResultCode CreateLegacyUefiRemoveGuard(std::uint32_t diskNumber, BootGuardOwner& owner) noexcept {
  return Install<LegacyUefiRemoveGuard>(owner, diskNumber);
}

}  // namespace fde::boot::impl
