// Disk interface enumeration: one interface per disk of the attached machine.

#include "platform/setupdi.h"

#include <cstring>

#include "platform/error.h"
#include "platform/kernel_object.h"
#include "sim/storage/bytes.h"
#include "sim/storage/namespaces.h"

namespace platform {
namespace {

// Snapshot of the interface paths taken when the set is created. Disks attached or detached later
// do not change it. A member index is a position in `paths`.
class DeviceInfoSet final : public KernelObject {
 public:
  std::vector<std::u16string> paths;
};

// Sets the thread's last error and returns false, so each check below fits on one line.
bool Fail(Win32Error error) {
  SetLastError(error);
  return false;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, const char16_t* /*enumerator*/, void* /*parent*/,
                              std::uint32_t flags) {
  // Only device-interface enumeration is served. A null class GUID is accepted only together with
  // DIGCF_ALLCLASSES.
  if (!(flags & DIGCF_DEVICEINTERFACE) || (class_guid == nullptr && !(flags & DIGCF_ALLCLASSES))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  sim::storage::EnsureMachineLoaded();
  auto set = std::make_shared<DeviceInfoSet>();
  {
    sim::storage::StorageLock lock(sim::storage::StorageMutex());
    // Any class other than the disk interface class (without DIGCF_ALLCLASSES) yields an empty
    // set, which still gets a valid handle.
    const bool disks = (flags & DIGCF_ALLCLASSES) || *class_guid == GUID_DEVINTERFACE_DISK;
    if (auto* storage = sim::storage::CurrentStorage(); storage != nullptr && disks)
      for (const auto& disk : storage->disks) set->paths.push_back(disk->interface_path);
  }
  // A null handle from the object table is reported as lack of memory.
  HANDLE handle = InsertObject(set);
  if (handle == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

bool SetupDiEnumDeviceInterfaces(HDEVINFO device_info_set, void* /*device_info_data*/,
                                 const GUID* interface_class_guid, std::uint32_t member_index,
                                 SP_DEVICE_INTERFACE_DATA* device_interface_data) {
  auto set = LookupObjectAs<DeviceInfoSet>(device_info_set);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (device_interface_data == nullptr || interface_class_guid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (device_interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  // Any class but the disk interface class ends enumeration at once. An index past the end yields
  // ERROR_NO_MORE_ITEMS, which is how a caller counting up from 0 stops.
  if (!(*interface_class_guid == GUID_DEVINTERFACE_DISK) || member_index >= set->paths.size())
    return Fail(ERROR_NO_MORE_ITEMS);
  device_interface_data->InterfaceClassGuid = GUID_DEVINTERFACE_DISK;
  device_interface_data->Flags = 0x1;  // SPINT_ACTIVE
  // Reserved carries the member index; SetupDiGetDeviceInterfaceDetailW reads it back to find the
  // path.
  device_interface_data->Reserved = member_index;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool SetupDiGetDeviceInterfaceDetailW(HDEVINFO device_info_set,
                                      const SP_DEVICE_INTERFACE_DATA* device_interface_data,
                                      void* device_interface_detail_data,
                                      std::uint32_t device_interface_detail_data_size,
                                      std::uint32_t* required_size, void* /*device_info_data*/) {
  auto set = LookupObjectAs<DeviceInfoSet>(device_info_set);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  if (device_interface_data == nullptr || device_interface_data->Reserved >= set->paths.size())
    return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string& path = set->paths[device_interface_data->Reserved];
  // The size covers the header plus the path in 16-bit units and its terminator. A 60-character
  // path needs kDeviceInterfaceDetailPathOffset + 122 bytes.
  const auto needed = static_cast<std::uint32_t>(kDeviceInterfaceDetailPathOffset + 2 * (path.size() + 1));
  if (required_size != nullptr) *required_size = needed;
  // A size query passes a null buffer and size 0: it gets ERROR_INSUFFICIENT_BUFFER, with `needed`
  // already stored through required_size.
  if (device_interface_detail_data == nullptr) {
    return Fail(device_interface_detail_data_size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
  }
  auto* bytes = static_cast<std::uint8_t*>(device_interface_detail_data);
  if (device_interface_detail_data_size < kDeviceInterfaceDetailPathOffset) return Fail(ERROR_INVALID_USER_BUFFER);
  const std::uint32_t size_field = sim::storage::Get32(bytes);
  // The caller's size field must hold 6 or 8 before any capacity check is made.
  if (size_field != 6 && size_field != 8) return Fail(ERROR_INVALID_USER_BUFFER);
  if (device_interface_detail_data_size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  for (std::size_t i = 0; i < path.size(); ++i)
    sim::storage::Put16(bytes + kDeviceInterfaceDetailPathOffset + 2 * i, path[i]);
  sim::storage::Put16(bytes + kDeviceInterfaceDetailPathOffset + 2 * path.size(), 0);
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Only a device info set handle is closed here; any other handle gets ERROR_INVALID_HANDLE.
bool SetupDiDestroyDeviceInfoList(HDEVINFO device_info_set) {
  if (!LookupObjectAs<DeviceInfoSet>(device_info_set)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(device_info_set);
}

}  // namespace platform
