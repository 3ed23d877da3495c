#pragma once
// A qualified operation name put together from a class name and an operation, for the
// layers that share their operations between classes.

#include <cstddef>
#include <string_view>

namespace fde::auth::facade::local {

class OperationName {
 public:
  OperationName(std::string_view className, std::string_view operation) noexcept {
    Append(className);
    Append("::");
    Append(operation);
  }
  std::string_view view() const noexcept { return std::string_view(text_, size_); }

 private:
  void Append(std::string_view part) noexcept {
    for (const char c : part) {
      if (size_ == sizeof(text_)) return;
      text_[size_++] = c;
    }
  }
  char text_[160] = {};
  std::size_t size_ = 0;
};

}  // namespace fde::auth::facade::local
