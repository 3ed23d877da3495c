#pragma once
// A process-wide table of objects by 32-bit key, registered in the service registry under
// key 0x75690304.

#include <cstdint>
#include <vector>

#include "component/ulo/result/result_code.h"
#include "component/ulo/rtl/critical_section.h"
#include "component/ulo/rtl/interface_ids.h"
#include "component/ulo/rtl/service_object.h"
#include "component/ulo/types/interface_ref.h"

namespace ulo {

class IObjectTable : public IInterface {
 public:
  static constexpr InterfaceId kInterfaceId = iid::kObjectTable;

  // 0x80010105 when the key is taken.
  virtual std::int32_t Register(std::uint32_t key, IInterface* object) noexcept = 0;
  // Always 0, whether the key was there or not.
  virtual std::int32_t Unregister(std::uint32_t key) noexcept = 0;
  // The object with a reference added, or 0x8000004C.
  virtual std::int32_t Get(std::uint32_t key, IInterface** out) noexcept = 0;

 protected:
  ~IObjectTable() = default;
};

class ObjectTable final : public ServiceObject<IObjectTable> {
 public:
  // One reference owned by *out; 0x80000041 when memory runs out.
  static ResultCode Create(IObjectTable** out) noexcept;

  std::int32_t Register(std::uint32_t key, IInterface* object) noexcept override;
  std::int32_t Unregister(std::uint32_t key) noexcept override;
  std::int32_t Get(std::uint32_t key, IInterface** out) noexcept override;

 private:
  struct Entry {
    std::uint32_t key;
    InterfaceRef<IInterface> object;
  };

  ObjectTable() = default;
  ~ObjectTable() override;

  CriticalSection lock_;
  std::vector<Entry> entries_;  // sorted by key
};

}  // namespace ulo
