#pragma once
// Changes to the pre-boot image already on the disk. Each "pba.jsn" worker is one
// transaction on the image's fault-tolerant volume: open, load, change, save, close with
// flush; any failure closes with rollback, so the file is either wholly changed or as it
// was. The startup switches of the header are written at once, outside that transaction.
// Nothing stays open between calls.

#include <cstdint>

#include "boot/image/preboot_image_accessor.h"
#include "boot/pbe_volume.h"
#include "boot/settings/pba_settings_update.h"
#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

namespace fde::boot {

// Opens the volume of the image (a version 6 header) for writing.
ulo::ResultCode OpenPbeVolume(const SectorStreamPtr& imageStream, PbeVolume& volume) noexcept;

ulo::ResultCode UpdatePbaSettings(const SectorStreamPtr& imageStream, const PbaSettingsUpdate& update) noexcept;
ulo::ResultCode UpdatePbaSaveUserName(const SectorStreamPtr& imageStream, bool enabled) noexcept;
ulo::ResultCode UpdatePbaHostName(const SectorStreamPtr& imageStream, const ulo::types::wstring_t& hostName) noexcept;
ulo::ResultCode UpdatePbaHelpMessages(const SectorStreamPtr& imageStream, const HelpMessages& messages) noexcept;
ulo::ResultCode UpdatePbaInputLocales(const SectorStreamPtr& imageStream, const InputLocales& locales) noexcept;
// "precheckMode" := (mode is the pre-check).
ulo::ResultCode UpdatePbaTestBootMode(const SectorStreamPtr& imageStream, std::uint8_t operationMode) noexcept;
ulo::ResultCode GetExtendedTestBootSettings(const SectorStreamPtr& imageStream, ExtendedTestBootSettings& out) noexcept;

// The header switches (version 6 images only; others give 0x80000071 and stay unchanged).
ulo::ResultCode UpdateUseBiosUsbLegacySupport(const SectorStreamPtr& imageStream, bool enabled) noexcept;
ulo::ResultCode UpdateLogUefiHandles(const SectorStreamPtr& imageStream, bool enabled) noexcept;
ulo::ResultCode GetUseBiosUsbLegacySupport(const SectorStreamPtr& imageStream, bool& enabled) noexcept;

}  // namespace fde::boot
