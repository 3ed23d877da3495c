#pragma once
// A test hook that stands in for one device path ("\\.\qvfde", "\\.\PhysicalDrive0"): while
// it lives, CreateFileW of the path opens the hook and DeviceIoControl on such a handle is
// answered from the hook's table (or its responder) with chosen bytes, a chosen returned
// count and a chosen last error. Whatever stood behind the path before comes back when the
// hook goes. Every request is recorded, so tests can check what was sent and how often.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform::sim {

struct DeviceRequest {
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;
  std::uint32_t output_size = 0;
};

// `bytes` are copied to the caller's output (cut to its size); `returned` is reported as
// the byte count (also cut to the output size); `error` becomes the last error, and the call
// fails unless it is ERROR_SUCCESS.
struct DeviceAnswer {
  std::vector<std::uint8_t> bytes;
  std::uint32_t returned = 0;
  Win32Error error = ERROR_SUCCESS;
};

using DeviceResponder = std::function<DeviceAnswer(const DeviceRequest&)>;

class ScopedDeviceHook {
 public:
  explicit ScopedDeviceHook(std::u16string device_path);
  ~ScopedDeviceHook();
  ScopedDeviceHook(const ScopedDeviceHook&) = delete;
  ScopedDeviceHook& operator=(const ScopedDeviceHook&) = delete;

  // The answer to one code; codes without an answer fail with ERROR_INVALID_FUNCTION.
  void SetAnswer(std::uint32_t code, DeviceAnswer answer);
  // Answers every code instead of the table.
  void SetResponder(DeviceResponder responder);
  // Opening the path fails with this error instead (ERROR_SUCCESS opens again).
  void SetOpenError(Win32Error error);
  std::vector<DeviceRequest> Requests() const;
  std::size_t OpenHandles() const;

  struct State {
    mutable std::mutex lock;
    std::map<std::uint32_t, DeviceAnswer> answers;
    DeviceResponder responder;
    Win32Error open_error = ERROR_SUCCESS;
    std::vector<DeviceRequest> requests;
    std::size_t open_handles = 0;
  };

 private:
  std::u16string path_;
  std::shared_ptr<State> state_;
  std::shared_ptr<void> previous_;  // the namespace the path had before
};

}  // namespace platform::sim
