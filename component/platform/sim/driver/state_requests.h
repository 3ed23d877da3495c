#pragma once
// The control device's requests that change the driver's state: the maintenance flag, a
// disk's operation lock, its unencrypted areas, the steps of a format update and the
// clean-up that hands a disk back unmanaged. Each moves the disk through the driver's state
// table and writes the outcome into the "encryption_driver" section (saved at once), so a
// later process sees the disk where the last one left it. A request in a state from which
// the table has no step fails with ERROR_INVALID_DEVICE_STATE; a request named in the disk's
// "failures" fails with the error given there and changes nothing.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/error.h"
#include "platform/machine.h"
#include "sim/driver/driver_config.h"

namespace platform::sim::driver {

inline constexpr Win32Error kInvalidDeviceState = 5023;  // ERROR_INVALID_DEVICE_STATE
inline constexpr Win32Error kLockTimeout = 1460;         // ERROR_TIMEOUT

struct StateRequest {
  std::uint32_t code;
  const std::uint8_t* in;
  std::uint32_t in_size;
  std::uint8_t* out;
  std::uint32_t out_size;
};

// What a request works on: the loaded machine (held by the caller, before the storage
// lock), the section read into `config`, the disk the handle is bound to (its index in
// config.disks, if any) and the handle asking.
struct StateContext {
  Machine& machine;
  const DriverConfig& config;
  std::optional<std::size_t> disk_index;
  const void* owner;
};

// nullopt when `request.code` is none of these requests.
std::optional<Win32Error> HandleStateRequest(const StateContext& context, const StateRequest& request);

// Gives back every operation lock `owner` holds (its handle closes). Call with the storage
// lock held.
void ReleaseOperationLocks(const void* owner);

// What the driver does to a disk on its own (no request): `from_base` (in its default
// runtime state) -> `to_base`, saved; a disk already in `to_base` stays. `disk` receives the
// disk as it stands afterwards. Empty, or why the disk cannot move.
std::string MoveDiskOnItsOwn(Machine& machine, std::uint64_t runtime_id, std::uint32_t from_base,
                             std::uint32_t to_base, ManagedDisk& disk);

}  // namespace platform::sim::driver
