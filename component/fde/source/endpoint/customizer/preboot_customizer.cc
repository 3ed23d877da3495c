/*
 * Lets a caller change pre-boot settings of one disk through six public operations, each run as
 * one cycle. Create admits a disk only when its state processor allows pre-boot customizations.
 * Each public method hands an Impl worker to WithLock, which makes a fresh DiskOperationAutoLock.
 * The worker calls LockAndGetBootStreamSet to take the operation lock, check the disk state again
 * and open a new aligned stream and boot stream set over the stored unencrypted areas. It then
 * makes one boot subsystem call, and WithLock releases the lock whatever the worker returned. Only
 * the disk, the boot subsystem and the areas are kept between calls.
 */
#include "endpoint/customizer/preboot_customizer.h"

#include <new>

#include "component/ulo/util/trace/global_tracer.h"
#include "component/ulo/util/trace/operation.h"
#include "endpoint/common/result_codes.h"
#include "drivers/facade/source/state_machine/idriver_state_processor.h"
#include "endpoint/disk/aligned_disk_stream.h"
#include "endpoint/disk/disk_utils.h"
#include "endpoint/stream_sets/stream_sets.h"

namespace fde::endpoint {
namespace {

// The operation scenario the customizer locks the disk with.
constexpr std::uint32_t kScenarioPrebootCustomization = 6;

}  // namespace

// Gives 0 only when a state processor exists for the passport and reports the state as suitable. A
// missing processor counts as unsuitable. The failure line prints the passport, and the code is
// kDiskStateDoesNotAllow.
ulo::ResultCode IsDiskStateSuitableForPrebootCustomizations(const drivers::DiskPassport& passport) noexcept {
  const ulo::trace::Function fn("fde::endpoint::IsDiskStateSuitableForPrebootCustomizations");
  const drivers::state_machine::IDriverStateProcessor* processor = drivers::CurrentStateProcessor(passport);
  if (processor != nullptr && processor->IsSuitableForPrebootCustomizations()) return 0;
  auto line = fn.Fail(kDiskStateDoesNotAllow);
  line << "disk ";
  drivers::PrintDiskPassport(line.record(), passport);
  line << " is not suitable for preboot customizations";
  return kDiskStateDoesNotAllow;
}

ulo::ResultCode PrebootCustomizer::Create(const std::shared_ptr<drivers::IDisk>& disk,
                                          const std::shared_ptr<boot::IBootSubsystem>& boot,
                                          const metadata::UnencryptedAreas& areas,
                                          std::shared_ptr<PrebootCustomizer>& out) noexcept {
  ulo::trace::Operation op("fde::endpoint::PrebootCustomizer::Create");
  // Null inputs are rejected before any call on the disk.
  ULO_FAIL_IF(op, !disk || !boot, ulo::result::kInvalidArgument) << "disk or boot subsystem is missing";
  drivers::DiskPassport passport;
  ULO_RETURN_IF_FAILED(op, disk->GetDiskPassport(passport)) << "failed to get disk passport";
  // Any negative code from the state check fails creation and is returned as it is, so the caller
  // sees kDiskStateDoesNotAllow rather than a generic error.
  if (const ulo::ResultCode suitable = IsDiskStateSuitableForPrebootCustomizations(passport); suitable < 0) {
    auto line = op.Fail(suitable);
    line << "cannot create disk in state: ";
    drivers::PrintDiskPassport(line.record(), passport);
    return suitable;
  }
  // Built into a local first, so `out` keeps its old value on every failure path, including
  // allocation failure.
  std::shared_ptr<PrebootCustomizer> made;
  // make_shared can throw bad_alloc; the function is noexcept, so the exception is turned into a
  // result code here.
  try {
    made = std::make_shared<PrebootCustomizer>(disk, boot, areas);
  } catch (const std::bad_alloc&) {
    return op.Fail(ulo::result::kUnspecifiedError) << "failed to create unencrypted disk";
  }
  out = std::move(made);
  return op.Return(0);
}

// The worker gets the holder and must leave releasing it to this method. Release follows the
// worker on success and on failure alike, so no path leaves the disk locked.
template <class Worker>
ulo::ResultCode PrebootCustomizer::WithLock(Worker&& worker) noexcept {
  drivers::DiskOperationAutoLock holder;
  const ulo::ResultCode result = worker(holder);
  holder.Release();
  return result;
}

// On failure the lock may still be in `holder`; WithLock releases it.
ulo::ResultCode PrebootCustomizer::LockAndGetBootStreamSet(metadata::BootStreamSet& out,
                                                           drivers::DiskOperationAutoLock& holder) noexcept {
  ulo::trace::Operation op("fde::endpoint::PrebootCustomizer::LockAndGetBootStreamSet");
  // The state check is passed into the lock acquisition, so a disk that left a suitable state
  // after Create fails here even though it passed Create. The scenario value 6 is the one the
  // tests reacquire afterwards to show that the lock was given back.
  ULO_RETURN_IF_FAILED(op, utils::AcquireOperationLock(holder, IsDiskStateSuitableForPrebootCustomizations,
                                                       kScenarioPrebootCustomization, nullptr, disk_))
      << "failed to get operation lock";
  std::shared_ptr<streams::ISectorStream> stream;
  // A new stream is made on each call; nothing is reused from an earlier operation.
  ULO_RETURN_IF_FAILED(op, drivers::helpers::CreateAlignedDiskStream(disk_, ::GetTracer(), stream))
      << "failed to create disk stream";
  // The boot stream set is opened over the areas given to Create, not read again from the disk's
  // metadata.
  ULO_RETURN_IF_FAILED(op, metadata::OpenBootStreamSet(stream, areas_, out)) << "Could not get boot stream set";
  return op.Return(0);
}

// Each worker: the lock and the boot stream set, then exactly one boot subsystem update.
#define FDE_CUSTOMIZER_WORKER(worker, call, message)                                                   \
  ulo::trace::Operation op("fde::endpoint::PrebootCustomizer::" #worker);                             \
  metadata::BootStreamSet streams;                                                                     \
  ULO_RETURN_IF_FAILED(op, LockAndGetBootStreamSet(streams, holder)) << "failed to lock and get boot stream set"; \
  ULO_RETURN_IF_FAILED(op, boot_->call) << message;                                                    \
  return op.Return(0)

// Each Impl expands the worker macro: its trace operation is named after the worker, and a failed
// update returns that update's own code with this message.
ulo::ResultCode PrebootCustomizer::UpdatePbaSaveUserNameImpl(bool saveUserName,
                                                             drivers::DiskOperationAutoLock& holder) noexcept {
  FDE_CUSTOMIZER_WORKER(UpdatePbaSaveUserNameImpl, UpdatePbaSaveUserName(streams, saveUserName),
                        "Could not update PBA save user name");
}
// The host name goes to the boot subsystem as given, with no checks here.
ulo::ResultCode PrebootCustomizer::UpdatePbaHostNameImpl(const ulo::types::wstring_t& hostName,
                                                         drivers::DiskOperationAutoLock& holder) noexcept {
  FDE_CUSTOMIZER_WORKER(UpdatePbaHostNameImpl, UpdatePbaHostName(streams, hostName), "Could not update PBA host name");
}
// The help messages are passed through unchanged.
ulo::ResultCode PrebootCustomizer::UpdatePbaHelpMessagesImpl(const boot::HelpMessages& messages,
                                                             drivers::DiskOperationAutoLock& holder) noexcept {
  FDE_CUSTOMIZER_WORKER(UpdatePbaHelpMessagesImpl, UpdatePbaHelpMessages(streams, messages),
                        "Could not update PBA help messages");
}
// The input locales are passed through unchanged.
ulo::ResultCode PrebootCustomizer::UpdatePbaInputLocalesImpl(const boot::InputLocales& locales,
                                                             drivers::DiskOperationAutoLock& holder) noexcept {
  FDE_CUSTOMIZER_WORKER(UpdatePbaInputLocalesImpl, UpdatePbaInputLocales(streams, locales),
                        "Could not update PBA locales");
}
// The flag goes to UpdateUseBiosUsbLegacySupport, whose failure message names that call.
ulo::ResultCode PrebootCustomizer::SetUseBiosUsbLegacySupportImpl(bool enabled,
                                                                  drivers::DiskOperationAutoLock& holder) noexcept {
  FDE_CUSTOMIZER_WORKER(SetUseBiosUsbLegacySupportImpl, UpdateUseBiosUsbLegacySupport(streams, enabled),
                        "UpdateUseBiosUsbLegacySupport failed");
}
// The flag goes to UpdateLogUefiHandles; the tests read it back from the image header's start-up
// flags.
ulo::ResultCode PrebootCustomizer::SetLogUefiHandlesImpl(bool enabled, drivers::DiskOperationAutoLock& holder) noexcept {
  FDE_CUSTOMIZER_WORKER(SetLogUefiHandlesImpl, UpdateLogUefiHandles(streams, enabled), "UpdateLogUefiHandles failed");
}

#undef FDE_CUSTOMIZER_WORKER

// The lambda captures by reference; that holds because WithLock runs it before returning.
ulo::ResultCode PrebootCustomizer::UpdatePbaSaveUserName(bool saveUserName) noexcept {
  return WithLock([&](drivers::DiskOperationAutoLock& h) { return UpdatePbaSaveUserNameImpl(saveUserName, h); });
}
ulo::ResultCode PrebootCustomizer::UpdatePbaHostName(const ulo::types::wstring_t& hostName) noexcept {
  return WithLock([&](drivers::DiskOperationAutoLock& h) { return UpdatePbaHostNameImpl(hostName, h); });
}
ulo::ResultCode PrebootCustomizer::UpdatePbaHelpMessages(const boot::HelpMessages& messages) noexcept {
  return WithLock([&](drivers::DiskOperationAutoLock& h) { return UpdatePbaHelpMessagesImpl(messages, h); });
}
ulo::ResultCode PrebootCustomizer::UpdatePbaInputLocales(const boot::InputLocales& locales) noexcept {
  return WithLock([&](drivers::DiskOperationAutoLock& h) { return UpdatePbaInputLocalesImpl(locales, h); });
}
ulo::ResultCode PrebootCustomizer::SetUseBiosUsbLegacySupport(bool enabled) noexcept {
  return WithLock([&](drivers::DiskOperationAutoLock& h) { return SetUseBiosUsbLegacySupportImpl(enabled, h); });
}
ulo::ResultCode PrebootCustomizer::SetLogUefiHandles(bool enabled) noexcept {
  return WithLock([&](drivers::DiskOperationAutoLock& h) { return SetLogUefiHandlesImpl(enabled, h); });
}

}  // namespace fde::endpoint
