#pragma once
// An update of the FDE loader files on the EFI system partition: begin stages the version
// folder of this product version beside the others; commit removes the other version
// folders, rollback the new one. The boot manager files, "winboot" and "fde_boot.efi" are
// never touched.

#include <cstdint>
#include <span>

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "platform/find.h"

namespace fde::boot::uefi {

ulo::ResultCode BeginUpdate(std::uint32_t diskNumber, const ulo::types::wstring_t& componentsPath,
                            std::uint32_t platform, std::span<const std::uint8_t> mbrImage,
                            bool useProxyLoader) noexcept;
// keepCurrent: remove every version folder but the current one; else only the current one.
ulo::ResultCode CompleteUpdate(std::uint32_t diskNumber, bool keepCurrent, std::uint32_t platform) noexcept;
ulo::ResultCode CommitUpdate(std::uint32_t diskNumber, std::uint32_t platform) noexcept;
ulo::ResultCode RollbackUpdate(std::uint32_t diskNumber, std::uint32_t platform) noexcept;

// Picks the version folders an update's completion removes from the FDE folder's entries.
// Names are compared exactly (case-sensitive).
class FoldersSelector {
 public:
  FoldersSelector(const ulo::types::wstring_t* currentVersion, bool keepCurrent) noexcept
      : currentVersion_(currentVersion), keepCurrent_(keepCurrent) {}

  // Always 0: the walk goes on.
  ulo::ResultCode operator()(const platform::WIN32_FIND_DATAW& entry);

  const ulo::types::vector_t<ulo::types::wstring_t>& selected() const noexcept { return selected_; }

 private:
  const ulo::types::wstring_t* currentVersion_;
  bool keepCurrent_;
  ulo::types::vector_t<ulo::types::wstring_t> selected_;
};

}  // namespace fde::boot::uefi
