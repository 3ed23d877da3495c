#pragma once
// The crypto-module initializer as the endpoint sees it: the four crypto-module paths that
// the pre-boot deployment and update hand to the boot subsystem. The application fills it.

#include <utility>

#include "boot/four_string_record.h"

namespace fde::crypto::test {

class SimpleCryptoModuleInitializer {
 public:
  SimpleCryptoModuleInitializer() = default;
  explicit SimpleCryptoModuleInitializer(::FourStringRecord paths) : paths_(std::move(paths)) {}
  virtual ~SimpleCryptoModuleInitializer() = default;

  const ::FourStringRecord& GetCryptoModulePaths() const noexcept { return paths_; }

 private:
  ::FourStringRecord paths_;
};

}  // namespace fde::crypto::test
