/*
 * Provides the full MBR subsystem, where each getter builds a fresh object. Allocation failure is
 * reported as an unspecified error rather than letting std::bad_alloc escape the noexcept
 * functions. Constructors come from CreateMbrConstructor, and a recovery is returned only after
 * its sector 0 has been read into its cache.
 */
#include "mbr/mbr_subsystem.h"

#include <new>

#include "component/ulo/util/trace/operation.h"

namespace fde::mbr {
namespace {


class FullMbrSubsystemImpl final : public IMbrSubsystem {
 public:
  ulo::ResultCode GetMbrAccessor(std::shared_ptr<IMbrAccessor>* out) noexcept override {
    try {
      *out = std::make_shared<MbrAccessorImpl>();
    } catch (const std::bad_alloc&) {
      return ulo::result::kUnspecifiedError;
    }
    return 0;
  }

  ulo::ResultCode GetMbrConstructor(std::unique_ptr<IMbrConstructor>* out) noexcept override {
    return CreateMbrConstructor(out);
  }

  ulo::ResultCode GetMbrRecovery(std::shared_ptr<streams::ISectorStream> disk,
                                 std::shared_ptr<IMbrRecovery>* out) noexcept override {
    const ulo::trace::Function fn("fde::mbr::FullMbrSubsystemImpl::GetMbrRecovery");
    std::shared_ptr<MbrRecoveryImpl> recovery;
    try {
      recovery = std::make_shared<MbrRecoveryImpl>(std::move(disk));
    } catch (const std::bad_alloc&) {
      return fn.Fail(ulo::result::kUnspecifiedError) << "failed to create MBR recovery impl";
    }
    // Every query of MbrRecoveryImpl answers from the cache, so a failed read drops the new
    // recovery before anyone can hold it.
    ULO_RETURN_IF_FAILED(fn, recovery->ReadMbr()) << "failed to read MBR";
    *out = std::move(recovery);
    return 0;
  }
};

}  // namespace

ulo::ResultCode CreateMbrSubsystem(std::shared_ptr<IMbrSubsystem>* out) noexcept {
  try {
    *out = std::make_shared<FullMbrSubsystemImpl>();
  } catch (const std::bad_alloc&) {
    return ulo::result::kUnspecifiedError;
  }
  return 0;
}

}  // namespace fde::mbr
