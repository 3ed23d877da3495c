/*
 * Handles driver notifications for the endpoint. A disk state change and a timer tick both walk
 * every disk to finish decryption where the disk's state allows it. A state change also trims free
 * space when the reported disk's base state maps to the encrypted conversion state. An event-log
 * update goes to at most one subscriber, which is set once and can be reset; lock_ guards
 * subscriber_. Each event handler catches any exception, traces it and returns 0, so failures
 * appear only in the trace.
 */
#include "endpoint/events/driver_events_processor.h"

#include <cinttypes>
#include <cstdio>

#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "drivers/facade/source/state_machine/disk_state_conversion.h"
#include "drivers/facade/source/state_machine/idriver_state_processor.h"
#include "endpoint/deployment/disk_base.h"
#include "endpoint/deployment/disk_deployment.h"
#include "endpoint/disk/disk_utils.h"
#include "endpoint/events/open_disk_by_runtime_id.h"
#include "system/storage/disk_object.h"
#include "system/system.h"

namespace fde::endpoint {
namespace {

// The conversion state of every base state whose disk is encrypted.
constexpr std::uint32_t kConversionEncrypted = 2;

// "0x" and at least eight hexadecimal digits.
struct Address {
  // 24 chars hold "0x", up to 16 hex digits and the terminator. With %08, a pointer 0x1234 prints
  // as 0x00001234.
  char text[24];
  explicit Address(const void* pointer) noexcept {
    std::snprintf(text, sizeof text, "0x%08" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
  }
};

// The boot flag is checked first, so a removable boot disk counts as a boot disk.
std::uint32_t DiskTypeOf(const drivers::DiskPassport& passport) noexcept {
  if (passport.bootdisk != 0) return kDiskTypeBoot;
  return passport.removable != 0 ? kDiskTypeRemovable : kDiskTypeFixedSecondary;
}

// Enters the section on construction and leaves it on destruction. Copying is deleted so the leave
// runs exactly once per enter.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(platform::CRITICAL_SECTION& section) noexcept : section_(section) {
    platform::EnterCriticalSection(&section_);
  }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;
  ~CriticalSectionGuard() { platform::LeaveCriticalSection(&section_); }

 private:
  platform::CRITICAL_SECTION& section_;
};

}  // namespace

DriverEventsProcessor::DriverEventsProcessor(const EndpointSubsystemDependencies& dependencies) noexcept
    : dependencies_(dependencies) {
  // The section lives from here to the destructor; every guard in this class uses it in between.
  platform::InitializeCriticalSection(&lock_);
}

DriverEventsProcessor::~DriverEventsProcessor() {
  // The subscriber is dropped while the critical section still exists.
  subscriber_.reset();
  platform::DeleteCriticalSection(&lock_);
}

ulo::ResultCode DriverEventsProcessor::SetEventLogSubscriber(std::shared_ptr<IEventLogSubscriber> subscriber) noexcept {
  const ulo::trace::Function fn("fde::endpoint::DriverEventsProcessor::SetEventLogSubscriber");
  // Traced before the lock is taken, so this note appears even for a set that is refused.
  fn.Note() << "New subscriber " << Address(subscriber.get()).text;
  const CriticalSectionGuard guard(lock_);
  // A second set is refused with kAlreadyDone, even for the same pointer. ResetEventLogSubscriber
  // must run first.
  if (subscriber_) {
    return fn.Fail(ulo::result::kAlreadyDone) << "Failed to set subscriber " << Address(subscriber.get()).text << ", because "
                                << Address(subscriber_.get()).text << " already set";
  }
  subscriber_ = std::move(subscriber);
  return 0;
}

void DriverEventsProcessor::ResetEventLogSubscriber() noexcept {
  // Swapped out under the lock; dropped goes out of scope only after the guard's block ends.
  std::shared_ptr<IEventLogSubscriber> dropped;
  {
    const CriticalSectionGuard guard(lock_);
    dropped.swap(subscriber_);
  }
  // The subscriber's destructor runs outside the lock.
}

ulo::ResultCode DriverEventsProcessor::ProcessDiskStateChangedEvent(const drivers::DiskPassport& passport) noexcept {
  const ulo::trace::Function fn("fde::endpoint::DriverEventsProcessor::ProcessDiskStateChangedEvent");
  try {
    if (auto line = fn.Note(); line) {
      line << "Disk passport: ";
      drivers::PrintDiskPassport(line.record(), passport);
    }
    // The enumeration result is only traced, and the trim check below runs whatever it returned.
    const ulo::ResultCode enumerated = EnumerateDisksAndPerformDecryptionCompletion();
    fn.ResultNote(enumerated, ulo::trace_level::kInfo) << "Enumeration finished";
    // A null processor or any conversion state other than encrypted skips the trim. The trim uses
    // the event passport's storageId.
    if (const auto* processor = drivers::CurrentStateProcessor(passport); processor != nullptr) {
      drivers::DiskStateTriple triple;
      drivers::ConvertBaseStateToDiskState(triple, processor->GetBaseState());
      if (triple.conversionState == kConversionEncrypted) TrimFreeSpaceOnDisk(passport.storageId);
    }
  } catch (...) {
    const ulo::ResultCode code = ulo::trace::ResultFromExceptionInFlight(fn);
    fn.ResultNote(code) << "Exception occurred during disk state change event handling";
  }
  // Always 0, whether or not enumeration, trimming or an exception failed.
  return 0;
}

ulo::ResultCode DriverEventsProcessor::ProcessTimerEvent() noexcept {
  const ulo::trace::Function fn("fde::endpoint::DriverEventsProcessor::ProcessTimerEvent");
  try {
    fn.Note() << "Processing timer event";
    const ulo::ResultCode enumerated = EnumerateDisksAndPerformDecryptionCompletion();
    fn.ResultNote(enumerated, ulo::trace_level::kInfo) << "Enumeration finished";
  } catch (...) {
    const ulo::ResultCode code = ulo::trace::ResultFromExceptionInFlight(fn);
    fn.ResultNote(code) << "Exception occurred during timer event handling";
  }
  return 0;
}

ulo::ResultCode DriverEventsProcessor::ProcessEventLogUpdatedEvent() noexcept {
  const ulo::trace::Function fn("fde::endpoint::DriverEventsProcessor::ProcessEventLogUpdatedEvent");
  try {
    // The subscriber is called on a reference taken under the lock and after leaving it, so
    // that a subscriber waiting on a thread that sets or resets the subscriber cannot
    // deadlock with this one.
    std::shared_ptr<IEventLogSubscriber> subscriber;
    {
      const CriticalSectionGuard guard(lock_);
      subscriber = subscriber_;
      fn.Note() << "Subscriber is " << (subscriber ? "" : "not ") << "set";
    }
    if (subscriber) subscriber->OnEventLogUpdated();
  } catch (...) {
    const ulo::ResultCode code = ulo::trace::ResultFromExceptionInFlight(fn);
    fn.ResultNote(code) << "Exception occurred during event log updated event handling";
  }
  return 0;
}

ulo::ResultCode DriverEventsProcessor::EnumerateDisksAndPerformDecryptionCompletion() noexcept {
  const ulo::trace::Function fn("fde::endpoint::DriverEventsProcessor::EnumerateDisksAndPerformDecryptionCompletion");
  // PerformDecryptionCompletionForDisk dereferences driversSubsystem without its own check and is
  // reached only from this loop, after this check.
  ULO_FAIL_IF(fn, !dependencies_.driversSubsystem, ulo::result::kInvalidArgument)
      << "Drivers subsystem is missing";
  ulo_px::vector_t<std::uint64_t> runtimeIds;
  ULO_RETURN_IF_FAILED(fn, dependencies_.driversSubsystem->EnumerateDisks(runtimeIds)) << "Failed to enumerate disks";
  for (const std::uint64_t runtimeId : runtimeIds) {
    // A failing disk is traced and the loop moves on to the next one. The function still returns 0
    // once the list was obtained.
    const ulo::ResultCode processed = PerformDecryptionCompletionForDisk(runtimeId);
    fn.ResultNote(processed, ulo::trace_level::kInfo) << "Disk " << runtimeId << " processed";
  }
  return 0;
}

ulo::ResultCode DriverEventsProcessor::PerformDecryptionCompletionForDisk(std::uint64_t runtimeId) noexcept {
  const ulo::trace::Function fn("fde::endpoint::DriverEventsProcessor::PerformDecryptionCompletionForDisk");
  drivers::helpers::OpenedDisk opened;
  drivers::DiskPassport eventPassport;
  ULO_RETURN_IF_FAILED(fn, drivers::helpers::OpenDisk(runtimeId, *dependencies_.driversSubsystem, opened, eventPassport))
      << "Failed to open disk by Id [" << runtimeId << "]";
  std::shared_ptr<system::storage::DiskObject> diskObject;
  ULO_RETURN_IF_FAILED(fn, utils::GetDiskObject(dependencies_, *opened.disk, diskObject)) << "Failed to get disk object";
  drivers::DiskPassport passport;
  // The passport used from here on is read from the opened disk.
  ULO_RETURN_IF_FAILED(fn, opened.disk->GetDiskPassport(passport)) << "Failed to get disk passport";
  const auto* processor = drivers::CurrentStateProcessor(passport);
  // A null processor or one that does not allow finalization stops here with kInvalidState, and
  // the passport is traced.
  if (processor == nullptr || !processor->IsSuitableForDecryptionFinalization()) {
    auto line = fn.Fail(ulo::result::kInvalidState);
    line << "Current disk has unsuitable state: ";
    drivers::PrintDiskPassport(line.record(), passport);
    return ulo::result::kInvalidState;
  }
  // Handed to CompleteDecryption to fill. The trim below runs while the lock is still held, and
  // Release comes after it.
  drivers::DiskOperationAutoLock lock;
  DiskDeployment deployment(DiskTypeOf(passport), diskObject, opened, dependencies_);
  ULO_RETURN_IF_FAILED(fn, deployment.CompleteDecryption(passport.diskId, lock)) << "Failed to complete decryption";
  TrimFreeSpaceOnDisk(passport.storageId);
  lock.Release();
  return 0;
}

void DriverEventsProcessor::TrimFreeSpaceOnDisk(std::uint32_t storageId) noexcept {
  const ulo::trace::Function fn("fde::endpoint::DriverEventsProcessor::TrimFreeSpaceOnDisk");
  // With no system subsystem or no storage, the method returns quietly. GetStorage's own result is
  // not checked; only whether storage was filled.
  if (!dependencies_.systemSubsystem) return;
  std::shared_ptr<system::storage::IStorage> storage;
  dependencies_.systemSubsystem->GetStorage(storage);
  if (!storage) return;
  std::shared_ptr<system::storage::DiskObject> disk;
  // The passport's storageId is used as the storage disk number.
  if (const ulo::ResultCode rc = storage->OpenDiskByNumber(storageId, disk); rc < 0) {
    fn.Failed(rc) << "OpenDisk failed";
    return;
  }
  // A failed trim is only traced; callers of this void method cannot see it.
  if (const ulo::ResultCode rc = disk->TrimFreeSpaceIfPossible(); rc < 0) fn.Failed(rc) << "TrimFreeSpaceIfPossible failed";
}

}  // namespace fde::endpoint
