#pragma once
// Loads the external crypto module from the program's folder for the life of the stack and
// keeps the four crypto-module paths that the pre-boot deployment and update hand to the
// boot subsystem.

#include <utility>

#include "boot/four_string_record.h"
#include "component/ulo/result/result_code.h"

namespace fde::crypto::test {

class SimpleCryptoModuleInitializer {
 public:
  SimpleCryptoModuleInitializer() = default;
  explicit SimpleCryptoModuleInitializer(::FourStringRecord paths) : paths_(std::move(paths)) {}
  SimpleCryptoModuleInitializer(const SimpleCryptoModuleInitializer&) = delete;
  SimpleCryptoModuleInitializer& operator=(const SimpleCryptoModuleInitializer&) = delete;
  // Deinitialises the module and gives back the connection Init made.
  virtual ~SimpleCryptoModuleInitializer();

  virtual const ::FourStringRecord& GetCryptoModulePaths() const noexcept { return paths_; }

  // Connects the module from the first path, initialises it and sets its memory-allocation
  // configuration.
  ulo::ResultCode Init() noexcept;

 private:
  ::FourStringRecord paths_;
  bool connected_ = false;
};

}  // namespace fde::crypto::test
