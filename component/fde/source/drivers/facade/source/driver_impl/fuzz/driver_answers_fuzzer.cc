// Feeds outside bytes to every converter of the driver's answers and to the listener's
// device-change handling. The first byte picks the target; the rest is the answer (or the
// broadcast, whose declared size is cut to the bytes there, as the system guarantees).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/facade/source/driver_impl/driver_event_listener.h"
#include "drivers/facade/source/driver_impl/serialization.h"

namespace {

using namespace fde::drivers;

class NullHandler : public IDriverEventsHandler {
 public:
  ulo::ResultCode ProcessDiskStateChangedEvent(const DiskPassport& passport) noexcept override {
    return passport.state ? 0 : 1;
  }
  ulo::ResultCode ProcessTimerEvent() noexcept override { return 0; }
  ulo::ResultCode ProcessEventLogUpdatedEvent() noexcept override { return 0; }
};

void Broadcast(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return;
  const platform::WPARAM wParam = (data[0] & 1) ? platform::DBT_CUSTOMEVENT : platform::DBT_DEVICEARRIVAL;
  std::vector<std::uint8_t> header(data + 1, data + size);
  std::uint32_t declared = std::uint32_t(header[0]) | (std::uint32_t(header[1]) << 8) |
                           (std::uint32_t(header[2]) << 16) | (std::uint32_t(header[3]) << 24);
  if (declared > header.size()) declared = static_cast<std::uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(declared >> (8 * i));
  // Both known GUIDs are reachable from a seed: keep the header's own bytes.
  NullHandler handler;
  details::ProcessDeviceChangeMessage(handler, wParam, header.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const serialization::Bytes answer(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0: {
      DiskPassport passport;
      serialization::ConvertIoctlToDiskPassport(nullptr, answer, passport);
      break;
    }
    case 1: {
      serialization::DiskBrickMapRecord map;
      serialization::ConvertIoctlToBrickMap(nullptr, answer, map);
      break;
    }
    case 2: {
      SsoCredentials credentials;
      serialization::ConvertIoctlToSsoCredentials(nullptr, answer, credentials);
      break;
    }
    case 3: {
      DiskMasterKeyInfo info;
      serialization::ConvertIoctlToMasterKeyInfo(nullptr, answer, info);
      break;
    }
    case 4: {
      ulo_px::string16_t key;
      bool set = false;
      serialization::ConvertIoctlToMaintenanceFlag(nullptr, answer, key, set);
      break;
    }
    case 5: {
      std::vector<std::uint64_t> ids;
      std::uint32_t total = 0;
      serialization::ConvertIoctlToEnumeratedDiskList(nullptr, answer, ids, total);
      break;
    }
    case 6: {
      std::uint64_t disks = 0;
      serialization::ConvertIoctlToEncryptedDisksInfo(nullptr, size % 2, answer, disks);
      break;
    }
    default:
      Broadcast(data, size);
      break;
  }
  return 0;
}
