/*
 * Adapts a shared DatetimeProvider to the ISystemUtils interface. CreateSystemUtils checks the
 * provider, wraps it in an adapter that holds a shared reference, and turns an allocation failure
 * into a result code instead of an exception.
 */
#include "auth/core/common/system_utils.h"

#include <new>

namespace fde::auth::facade {
namespace {

// Forwards to the provider, which keeps the clock reading in one place.
class DatetimeProviderSystemUtils final : public ISystemUtils {
 public:
  explicit DatetimeProviderSystemUtils(std::shared_ptr<fde::system::DatetimeProvider> provider) noexcept
      : provider_(std::move(provider)) {}

  ulo::ResultCode GetCurrentDateTime(fde::system::DateTime& out) noexcept override {
    return provider_->GetCurrentDateTime(out);
  }

 private:
  std::shared_ptr<fde::system::DatetimeProvider> provider_;
};

}  // namespace

ulo::ResultCode CreateSystemUtils(const std::shared_ptr<fde::system::DatetimeProvider>& provider,
                                  std::shared_ptr<ISystemUtils>& out) noexcept {
  // Checked before allocating, so `out` is left untouched for an empty provider.
  if (provider == nullptr) return ulo::result::kInvalidArgument;
  try {
    out = std::make_shared<DatetimeProviderSystemUtils>(provider);
  } catch (const std::bad_alloc&) {
    return ulo::result::kUnspecifiedError;
  }
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade
