/*
 * Reads the maintenance owner key from the environment once, falls back to the built-in default,
 * and keeps the result for the rest of the process.
 */
#include "drivers/facade/source/driver_impl/owner_key.h"

#include <string>

#include "platform/environment.h"

namespace fde::drivers {
namespace {

ulo_px::string16_t ReadOwnerKey() noexcept {
  ulo_px::string16_t key;
  std::u16string name(kOwnerKeySetting, kOwnerKeySetting + sizeof(kOwnerKeySetting) - 1);
  char16_t buffer[256] = {};
  const std::uint32_t length = platform::GetEnvironmentVariableW(name.c_str(), buffer, 256);
  const char16_t* text = kDefaultOwnerKey;
  std::size_t count = sizeof(kDefaultOwnerKey) / sizeof(char16_t) - 1;
  // A length of 0 means the variable is unset or empty, and 256 or more means the value did not
  // fit the buffer. Both cases keep the default.
  if (length != 0 && length < 256) {
    text = buffer;
    count = length;
  }
  for (std::size_t i = 0; i < count; ++i)
    if (ulo::Failed(key.append(text[i]))) return ulo_px::string16_t();
  return key;
}

}  // namespace

const ulo_px::string16_t& OwnerKey() noexcept {
  // A function-local static: the environment is read on the first call only, and later changes to
  // the variable are not seen.
  static const ulo_px::string16_t key = ReadOwnerKey();
  return key;
}

}  // namespace fde::drivers
