#pragma once
// Device interface enumeration of the disks, in disk order: the SetupDi calls with the
// published record layouts. Only the disk interface class is known.

#include <cstdint>

#include "platform/com.h"
#include "platform/handle.h"

namespace platform {

using HDEVINFO = void*;

// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
inline constexpr GUID GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

inline constexpr std::uint32_t DIGCF_DEFAULT = 0x01;
inline constexpr std::uint32_t DIGCF_PRESENT = 0x02;
inline constexpr std::uint32_t DIGCF_ALLCLASSES = 0x04;
inline constexpr std::uint32_t DIGCF_PROFILE = 0x08;
inline constexpr std::uint32_t DIGCF_DEVICEINTERFACE = 0x10;

struct SP_DEVICE_INTERFACE_DATA {
  std::uint32_t cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  GUID InterfaceClassGuid{};
  std::uint32_t Flags = 0;
  std::uintptr_t Reserved = 0;
};

// SP_DEVICE_INTERFACE_DETAIL_DATA_W as bytes: cbSize u32 @0, then the NUL-terminated device
// path from @4. cbSize must be 6 (its 32-bit size) or 8 (its 64-bit size). The size needed
// is 4 + 2 x (path length + 1).
inline constexpr std::uint32_t kDeviceInterfaceDetailPathOffset = 4;

// Only GUID_DEVINTERFACE_DISK with DIGCF_DEVICEINTERFACE is answered; anything else gives an
// empty list. Fails with INVALID_HANDLE_VALUE (ERROR_INVALID_PARAMETER) without that flag
// and class.
HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, const char16_t* enumerator, void* parent,
                              std::uint32_t flags);
// ERROR_NO_MORE_ITEMS past the last disk; cbSize must be the record's size.
bool SetupDiEnumDeviceInterfaces(HDEVINFO device_info_set, void* device_info_data,
                                 const GUID* interface_class_guid, std::uint32_t member_index,
                                 SP_DEVICE_INTERFACE_DATA* device_interface_data);
// A buffer too small (or null with size 0): ERROR_INSUFFICIENT_BUFFER with *required_size.
// A wrong cbSize in the buffer: ERROR_INVALID_USER_BUFFER.
bool SetupDiGetDeviceInterfaceDetailW(HDEVINFO device_info_set,
                                      const SP_DEVICE_INTERFACE_DATA* device_interface_data,
                                      void* device_interface_detail_data,
                                      std::uint32_t device_interface_detail_data_size,
                                      std::uint32_t* required_size, void* device_info_data);
bool SetupDiDestroyDeviceInfoList(HDEVINFO device_info_set);

}  // namespace platform
