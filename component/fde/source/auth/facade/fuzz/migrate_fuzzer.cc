// The authentication data blob as it comes from a disk's metadata, recognised and
// migrated. Any byte string must come back as a result code; a migration either copies
// all three parts unchanged or leaves the target exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "auth/facade/subsystem/authentication_subsystem.h"

namespace {

using namespace fde::auth::facade;

template <class V>
bool Equal(const V& vector, const std::uint8_t* data, std::size_t size) {
  if (vector.size() != size) return false;
  for (std::size_t i = 0; i < size; ++i)
    if (vector[i] != data[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AuthenticationSubsystem subsystem;
  RawAuthenticationData source;
  if (size != 0 && source.rawData.append(data, data + size) != 0) return 0;
  const std::uint8_t id[] = {1, 2, 3};
  if (source.dekId.append(id, id + 3) != 0) return 0;

  std::uint32_t version = 0;
  std::uint32_t level = 0;
  const ulo::ResultCode recognized = subsystem.RecognizeAuthdataFormatVersion(MemoryView::Of(source.rawData), version, level);
  if (recognized == 0 && level > 4) std::abort();

  RawAuthenticationData target;
  const std::uint8_t old[] = {9};
  if (target.dekHash.append(old, old + 1) != 0) return 0;
  const ulo::ResultCode rc = subsystem.Migrate(Key{}, source, target);
  if (rc == 0) {
    if (!Equal(target.rawData, data, size) || !Equal(target.dekId, id, 3) || !target.dekHash.empty()) std::abort();
  } else if (!target.rawData.empty() || !target.dekId.empty() || !Equal(target.dekHash, old, 1)) {
    std::abort();
  }
  return 0;
}
