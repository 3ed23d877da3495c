/*
 * Lets a test stand in for a device path: `ScopedDeviceHook` registers a namespace that answers
 * I/O controls from a shared `State` and, on destruction, registers again the namespace that path
 * resolved to before. Each open through `HookNamespace` produces a `HookFile` that adds to the
 * handle count, logs every control request and answers it through the responder if one is set,
 * otherwise from the per-code table. Tests configure the hook through the setters and inspect it
 * through `Requests` and `OpenHandles`. Files share ownership of `State`, so they keep working
 * after the hook is gone.
 */
#include "platform/device_hook.h"

#include <algorithm>
#include <cstring>

#include "platform/file_namespace.h"
#include "platform/path_resolver.h"
#include "sim/driver/device_object.h"

namespace platform::sim {
namespace {

using State = ScopedDeviceHook::State;

class HookFile final : public ControlOnlyFile {
 public:
  explicit HookFile(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // `closed_` makes `Close` idempotent, so an explicit close followed by destruction decrements
  // `open_handles` only once.
  ~HookFile() override { Close(); }

  void Close() noexcept override {
    std::lock_guard guard(state_->lock);
    if (closed_) return;
    closed_ = true;
    --state_->open_handles;
  }

  Win32Error Control(std::uint32_t code, const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out,
                     std::uint32_t out_size, std::uint32_t& returned) override {
    returned = 0;
    DeviceRequest request{code, std::vector<std::uint8_t>(in, in + in_size), out_size};
    DeviceResponder responder;
    DeviceAnswer answer;
    bool listed = false;
    {
      std::lock_guard guard(state_->lock);
      // Every request is logged, including ones that will fail with `ERROR_INVALID_FUNCTION`.
      state_->requests.push_back(request);
      responder = state_->responder;
      if (!responder) {
        auto it = state_->answers.find(code);
        if (it != state_->answers.end()) {
          answer = it->second;
          listed = true;
        }
      }
    }
    // The responder runs after the lock is released, so it may call the hook's setters.
    if (responder) {
      answer = responder(request);
    } else if (!listed) {
      return ERROR_INVALID_FUNCTION;
    }
    // Example: with an 8-byte answer and `out_size` 4, four bytes are copied and `returned` is at
    // most 4; the answer's error is returned even when data was copied.
    const std::size_t copied = std::min<std::size_t>(answer.bytes.size(), out_size);
    if (copied != 0) std::memcpy(out, answer.bytes.data(), copied);
    returned = std::min(answer.returned, out_size);
    return answer.error;
  }

 private:
  std::shared_ptr<State> state_;
  bool closed_ = false;
};

class HookNamespace final : public SingleDeviceNamespace {
 public:
  explicit HookNamespace(std::shared_ptr<State> state) : state_(std::move(state)) {}

 protected:
  Win32Error OpenDevice(std::shared_ptr<FileObject>& file) override {
    std::lock_guard guard(state_->lock);
    // A configured open error fails the open without counting a handle.
    if (state_->open_error != ERROR_SUCCESS) return state_->open_error;
    ++state_->open_handles;
    file = std::make_shared<HookFile>(state_);
    return ERROR_SUCCESS;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

ScopedDeviceHook::ScopedDeviceHook(std::u16string device_path)
    : path_(std::move(device_path)), state_(std::make_shared<State>()) {
  ParsedPath parsed;
  std::shared_ptr<FileNamespace> previous;
  // `previous_` is set only when the path parses and resolves; otherwise it stays empty and the
  // destructor registers that.
  if (ParseWindowsPath(path_, parsed) == ERROR_SUCCESS && ResolveNamespace(parsed, previous) == ERROR_SUCCESS)
    previous_ = previous;
  RegisterNamespace(path_, std::make_shared<HookNamespace>(state_));
}

ScopedDeviceHook::~ScopedDeviceHook() {
  RegisterNamespace(path_, std::static_pointer_cast<FileNamespace>(previous_));
}

void ScopedDeviceHook::SetAnswer(std::uint32_t code, DeviceAnswer answer) {
  std::lock_guard guard(state_->lock);
  state_->answers[code] = std::move(answer);
}

void ScopedDeviceHook::SetResponder(DeviceResponder responder) {
  std::lock_guard guard(state_->lock);
  state_->responder = std::move(responder);
}

void ScopedDeviceHook::SetOpenError(Win32Error error) {
  std::lock_guard guard(state_->lock);
  state_->open_error = error;
}

std::vector<DeviceRequest> ScopedDeviceHook::Requests() const {
  std::lock_guard guard(state_->lock);
  return state_->requests;
}

std::size_t ScopedDeviceHook::OpenHandles() const {
  std::lock_guard guard(state_->lock);
  return state_->open_handles;
}

}  // namespace platform::sim
