#pragma once
// Loads component libraries by name and counts their uses, registered in the service
// registry under key 0xbce4edbf. A name is the library's path without ".dll"; names are
// compared unit by unit, case-sensitively. A library may export
//   extern "C" std::int32_t uloCanUnloadModule();   // 0: nothing of it is in use any more
// which is asked when its last use ends.

#include <cstdint>
#include <memory>
#include <vector>

#include "component/ulo/result/result_code.h"
#include "component/ulo/rtl/critical_section.h"
#include "component/ulo/rtl/interface_ids.h"
#include "component/ulo/rtl/library.h"
#include "component/ulo/rtl/service_object.h"
#include "component/ulo/types/string.h"

namespace ulo {

class IModuleLoader : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = iid::kModuleLoader;

  // Loads "<name>.dll" on the first use of the name, then counts one more use. *library
  // points at the loader's own Library (no reference; valid until the last unload).
  // 0x80000046 for a null output; the mapped Win32 error when loading fails.
  virtual std::int32_t LoadModule(const types::wstring_t& name, const Library** library) noexcept = 0;
  // One use less; at the last one the library asks "uloCanUnloadModule" and is freed in
  // any case. 0x8000004C for a name that is not loaded; 0x8000006A when the library said
  // it is still in use; the mapped error (or 0x80000040) when it has no such export.
  virtual std::int32_t UnloadModule(const types::wstring_t& name) noexcept = 0;

 protected:
  ~IModuleLoader() = default;
};

class ModuleLoader final : public ServiceObject<IModuleLoader> {
 public:
  // One reference owned by *out; 0x80000041 when memory runs out.
  static ResultCode Create(IModuleLoader** out) noexcept;

  std::int32_t LoadModule(const types::wstring_t& name, const Library** library) noexcept override;
  std::int32_t UnloadModule(const types::wstring_t& name) noexcept override;

 private:
  struct Entry {
    std::uint32_t uses = 0;
    types::wstring_t name;
    Library library;
  };

  ModuleLoader() = default;
  // Frees every library still held, whatever its use count.
  ~ModuleLoader() override;

  CriticalSection lock_;
  // Sorted by name; each entry on the heap so that the Library handed out stays put.
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace ulo
