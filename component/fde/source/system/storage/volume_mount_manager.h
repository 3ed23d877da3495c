#pragma once
// Takes every volume of one disk off line (locked where possible, dismounted, held) so that
// its sectors can be rewritten under the file systems, and brings them back.

#include <memory>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/interface_ref.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/itracer.h"
#include "platform/handle.h"

namespace fde::system::storage {

class DiskObject;

class IVolumeMountManager {
 public:
  virtual ~IVolumeMountManager() = default;
  virtual ulo::ResultCode Dismount() noexcept = 0;
  virtual ulo::ResultCode TryMount() noexcept = 0;
};

class VolumeMountManager final : public IVolumeMountManager {
 public:
  VolumeMountManager(ulo::ITracer* tracer, std::shared_ptr<DiskObject> disk) noexcept;
  // Handles still held are closed, which puts their volumes back on line.
  ~VolumeMountManager() override;

  ulo::ResultCode Dismount() noexcept override;
  ulo::ResultCode TryMount() noexcept override;
  std::size_t HeldHandleCount() const noexcept { return heldHandles_.size(); }

 private:
  ulo::InterfaceRef<ulo::ITracer> tracer_;
  std::shared_ptr<DiskObject> disk_;
  ulo::types::vector_t<platform::HANDLE> heldHandles_;
};

}  // namespace fde::system::storage
