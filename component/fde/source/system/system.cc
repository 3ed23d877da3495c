/*
 * Creates the System object and runs its system-information logging. CreateSystemSubsystem stores
 * a weak pointer to the object inside the object itself, and GetStorage later turns it into a
 * shared pointer to IStorage. LogSystemInformation starts a worker thread that initialises COM and
 * writes the block, then waits for it.
 */
#include "system/system.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "component/ulo/util/trace/operation.h"
#include "platform/error.h"
#include "component/ulo/result/current_exception.h"
#include "system/com_initialization_guard.h"
#include "system/sysinfo/system_information.h"

namespace fde::system {
namespace {

// When set, LogSystemInformation acts as if the thread could not be started.
std::atomic<bool> g_failThreadStart{false};

}  // namespace

namespace detail {
void FailThreadStartForTesting(bool fail) noexcept { g_failThreadStart = fail; }
}  // namespace detail

System::System(ulo::ITracer* tracer) noexcept : tracer_(tracer) {}

ulo::ResultCode CreateSystemSubsystem(ulo::ITracer* tracer, std::shared_ptr<System>& system) noexcept {
  const ulo::trace::Function fn("fde::system::CreateSystemSubsystem", tracer);
  std::shared_ptr<System> created;
  try {
    created = std::make_shared<System>(tracer);  // object and control block in one block
  } catch (const std::bad_alloc&) {
    // On allocation failure, `system` is left unchanged.
    return fn.Fail(ulo::result::kUnspecifiedError) << "failed to create system";
  }
  // Until this link is set, GetStorage hands out null. It can't be set in the constructor, where
  // no shared_ptr owns the object yet.
  created->self_ = created;
  system = std::move(created);
  return 0;
}

void System::GetStorage(std::shared_ptr<storage::IStorage>& storage) noexcept {
  std::shared_ptr<System> self = self_.lock();
  // The aliasing constructor shares the System's control block, so the IStorage pointer keeps the
  // whole object alive; once the object has expired, the result is null.
  storage = self ? std::shared_ptr<storage::IStorage>(self, static_cast<storage::IStorage*>(self.get())) : nullptr;
}

void System::LogSystemInformation() noexcept {
  const ulo::trace::Function fn("fde::system::System::LogSystemInformation", tracer_);
  std::thread worker;
  try {
    if (g_failThreadStart) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    worker = std::thread([this] { LogSystemInformationWithResultCode(); });
  } catch (const std::exception&) {
    fn.Failed(ulo::trace::Win32(platform::ERROR_NOT_ENOUGH_MEMORY)) << "Could not start thread";
    return;
  }
  // No time limit: the block is written before the caller goes on.
  worker.join();
}

std::uint32_t System::LogSystemInformationWithResultCode() noexcept {
  const ulo::trace::Function fn("fde::system::System::LogSystemInformationWithResultCode", tracer_);
  try {
    ComGuardPtr com;
    if (const ulo::ResultCode rc = InitializeCom(tracer_.get(), com); ulo::Failed(rc)) {
      fn.ResultNote(rc) << "Failed to initialize COM library.";
    } else {
      fde::system::LogSystemInformation(tracer_.get(), *com);
    }
  } catch (...) {
    const ulo::ResultCode rc = ulo::ResultFromCurrentException(nullptr, nullptr);
    fn.ResultNote(rc) << "Exception caught in log system information thread";
  }
  // Always 0; failures show up only in the trace.
  return 0;
}

}  // namespace fde::system
