// A stored authentication data blob opened as insensitive data, normally and for recovery.
// Any byte string must come back as a result code; an opened blob answers every getter and
// gives back exactly the bytes it was opened from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "auth/facade/data/insensitive_data.h"

namespace {

using namespace fde::auth::facade;

class NullReceiver final : public IPrivateDataReceiver<InsensitivePrivateData> {
 public:
  ulo::ResultCode SetPrivateData(const InsensitivePrivateData& data) noexcept override {
    if (data.authTag == nullptr || data.authData == nullptr || data.insensitiveDataController == nullptr)
      std::abort();
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteVector raw;
  if (size != 0 && raw.append(data, data + size) != 0) return 0;
  for (const std::uint32_t type : {data_loading_type::kNormal, data_loading_type::kRecovery}) {
    std::shared_ptr<IInsensitiveData> object;
    if (DefaultInsensitiveDataCreator::Create(type, raw, object) != 0) {
      if (object != nullptr) std::abort();
      continue;
    }
    ByteVector bytes;
    if (object->GetRawData(bytes) == 0) {
      if (bytes.size() != size) std::abort();
      for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != data[i]) std::abort();
    }
    std::uint32_t value = 0;
    if (object->GetAuthenticationPolicy(value) != 0) std::abort();
    (void)object->GetAccessRecoveryData(bytes);
    (void)object->GetCustomData(bytes);
    if (object->GetAvailableForAuthenticationCredentialTypes(value) == 0 && value > 3) std::abort();
    DiskId id{};
    (void)object->GetDiskId(id);
    NullReceiver receiver;
    if (object->GetPrivateData(receiver) != 0) std::abort();
  }
  return 0;
}
