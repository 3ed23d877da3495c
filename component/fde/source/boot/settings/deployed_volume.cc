/*
 * Changes the pre-boot image on disk along two paths. Settings stored in pba.jsn go through
 * RunSettingsTransaction. It reaches the volume through OpenPbeVolume (image accessor, then the
 * two PBE volume streams, then PbeVolume::Open), lets a PbaSettingsManager load and change the
 * file, then closes the volume with flush. Header startup switches go through UpdateStartupFlag,
 * which reads the startup settings, flips one bit and rewrites the header. UpdatePbaSettings uses
 * both: it writes the USB legacy switch first, runs the transaction, and writes the old switch
 * back if the transaction fails.
 */
#include "boot/settings/deployed_volume.h"

#include "boot/settings/pba_settings_manager.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

// Sets or clears one startup switch of the header and writes the header; `previous`
// receives the switch as it was.
ulo::ResultCode UpdateStartupFlag(ulo::trace::Operation& op, const SectorStreamPtr& imageStream, std::uint32_t flag,
                                  bool enabled, bool* previous) noexcept {
  std::shared_ptr<IPrebootImageAccessor> image;
  ULO_RETURN_IF_FAILED(op, CreatePrebootImageAccessor(imageStream, &image))
      << "Failed to create preboot image accessor";
  StartupSettings settings{};
  ULO_RETURN_IF_FAILED(op, image->GetStartupSettings(&settings)) << "GetStartupSettings failed";
  // `previous` is optional and captures the bit before it changes, so a caller can later restore
  // it.
  if (previous != nullptr) *previous = (settings.flags & flag) != 0;
  // Example: flags 0b0101 with flag 0b0100 and enabled false give 0b0001. Enabled true leaves
  // 0b0101 as it is. Every other bit keeps its value.
  settings.flags = enabled ? (settings.flags | flag) : (settings.flags & ~flag);
  ULO_RETURN_IF_FAILED(op, image->SetStartupSettings(settings)) << "SetStartupSettings failed";
  // Until this write, the change lives only in the accessor's header copy and is lost with it on
  // return.
  ULO_RETURN_IF_FAILED(op, image->WriteHeader()) << "Failed to write preboot image header";
  return 0;
}

// One settings transaction: open, load, `change` through the manager, close with flush. The
// manager goes before the volume, and a volume still open when the volume object goes is
// closed with rollback.
template <class Change>
ulo::ResultCode RunSettingsTransaction(ulo::trace::Operation& op, const SectorStreamPtr& imageStream,
                                       const char* saveFailure, Change&& change) noexcept {
  // Declared outside the manager's block, so it is still alive when the manager is destroyed.
  PbeVolume volume;
  ULO_RETURN_IF_FAILED(op, OpenPbeVolume(imageStream, volume)) << "OpenPbeVolume failed";
  {
    PbaSettingsManager manager(&volume);
    ULO_RETURN_IF_FAILED(op, manager.Load()) << "Failed to load settings";
    // The change's own code is returned as is; each lambda traces its failure under `op` itself.
    if (const ulo::ResultCode rc = change(manager); ulo::Failed(rc)) return rc;
  }
  // `saveFailure` is only the trace text; Close's code is what the caller gets.
  ULO_RETURN_IF_FAILED(op, volume.Close(false)) << saveFailure;
  return 0;
}

}  // namespace

ulo::ResultCode OpenPbeVolume(const SectorStreamPtr& imageStream, PbeVolume& volume) noexcept {
  const ulo::trace::Function fn("fde::boot::OpenPbeVolume");
  std::shared_ptr<IPrebootImageAccessor> image;
  // Only a version 6 header is accepted, so older images fail here before any volume stream is
  // touched.
  ULO_RETURN_IF_FAILED(fn, CreatePrebootImageAccessor(imageStream, &image)) << "failed to create preboot image accessor";
  PbeVolumeStreamPair pair;
  ULO_RETURN_IF_FAILED(fn, image->GetPbeVolumeStreams(&pair)) << "failed to get PBE volume stream set";
  // Copies the pair into PbeVolume's array form, keeping main first and backup second.
  const PbeVolume::VolumeStreams volumes = {pair.first, pair.second};
  ULO_RETURN_IF_FAILED(fn, volume.Open(volumes)) << "failed to open pbe volume";
  return 0;
}

ulo::ResultCode UpdatePbaSaveUserName(const SectorStreamPtr& imageStream, bool enabled) noexcept {
  ulo::trace::Operation op("fde::boot::UpdatePbaSaveUserName");
  // Each Update* worker below differs only in the manager call inside its lambda.
  // ULO_RETURN_IF_FAILED there traces under the outer `op` and returns from the lambda, not from
  // the worker.
  return op.Return(RunSettingsTransaction(op, imageStream, "failed to save pbe volume", [&](PbaSettingsManager& m) -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(op, m.SetLastUserNameSavingEnabled(enabled)) << "SetLastUserNameSavingEnabled failed";
    return ulo::ResultCode{0};
  }));
}

ulo::ResultCode UpdatePbaHostName(const SectorStreamPtr& imageStream, const ulo::types::wstring_t& hostName) noexcept {
  ulo::trace::Operation op("fde::boot::UpdatePbaHostName");
  return op.Return(RunSettingsTransaction(op, imageStream, "failed to save pbe volume", [&](PbaSettingsManager& m) -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(op, m.SetHostName(hostName)) << "SetHostName failed";
    return ulo::ResultCode{0};
  }));
}

ulo::ResultCode UpdatePbaHelpMessages(const SectorStreamPtr& imageStream, const HelpMessages& messages) noexcept {
  ulo::trace::Operation op("fde::boot::UpdatePbaHelpMessages");
  return op.Return(RunSettingsTransaction(op, imageStream, "failed to save pbe volume", [&](PbaSettingsManager& m) -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(op, m.SetHelpMessages(messages.passwordLogonHelp, messages.passwordChangeHelp,
                                               messages.passwordRecoveryHelp, messages.tokenLogonHelp))
        << "SetHelpMessages failed";
    return ulo::ResultCode{0};
  }));
}

ulo::ResultCode UpdatePbaInputLocales(const SectorStreamPtr& imageStream, const InputLocales& locales) noexcept {
  ulo::trace::Operation op("fde::boot::UpdatePbaInputLocales");
  return op.Return(RunSettingsTransaction(op, imageStream, "failed to save pbe volume", [&](PbaSettingsManager& m) -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(op, m.SetInputLocales(locales)) << "SetInputLocales failed";
    return ulo::ResultCode{0};
  }));
}

ulo::ResultCode UpdatePbaTestBootMode(const SectorStreamPtr& imageStream, std::uint8_t operationMode) noexcept {
  ulo::trace::Operation op("fde::boot::UpdatePbaTestBootMode");
  return op.Return(RunSettingsTransaction(op, imageStream, "failed to save pbe volume", [&](PbaSettingsManager& m) -> ulo::ResultCode {
    ULO_RETURN_IF_FAILED(op, m.SetTestBootMode(operationMode)) << "SetTestBootMode failed";
    return ulo::ResultCode{0};
  }));
}

ulo::ResultCode GetExtendedTestBootSettings(const SectorStreamPtr& imageStream, ExtendedTestBootSettings& out) noexcept {
  ulo::trace::Operation op("fde::boot::GetExtendedTestBootSettings");
  // The result is read into a local so `out` stays untouched when the load, the read or the
  // closing save fails.
  ExtendedTestBootSettings read;
  // Even a read runs the whole transaction and closes with flush, so a failing save also fails the
  // read.
  const ulo::ResultCode rc =
      RunSettingsTransaction(op, imageStream, "failed to save pbe volume", [&](PbaSettingsManager& m) -> ulo::ResultCode {
        ULO_RETURN_IF_FAILED(op, m.GetExtendedTestBootSettings(read)) << "GetExtendedTestBootSettings failed";
        return ulo::ResultCode{0};
      });
  if (ulo::Succeeded(rc)) out = read;
  return op.Return(rc);
}

ulo::ResultCode UpdatePbaSettings(const SectorStreamPtr& imageStream, const PbaSettingsUpdate& update) noexcept {
  ulo::trace::Operation op("fde::boot::UpdatePbaSettings");
  // Filled in by UpdateStartupFlag before it writes. If that call fails, the function returns at
  // once, so this value is only used after a successful header write.
  bool previousUsbLegacy = false;
  // The header switch is written before pba.jsn is opened. Example: the switch was off and on is
  // requested. The header now says on, and a failing transaction below writes off back.
  ULO_RETURN_IF_FAILED(op, UpdateStartupFlag(op, imageStream, startup_flags::kUseBiosUsbLegacySupport,
                                             update.useBiosUsbLegacySupport, &previousUsbLegacy))
      << "Failed to set USB legacy support setting";
  const ulo::ResultCode rc =
      RunSettingsTransaction(op, imageStream, "Failed to save pbe volume", [&](PbaSettingsManager& m) -> ulo::ResultCode {
        if (const ulo::ResultCode step = m.SetExtendedTestBootSettings(update.extendedTestBootSettings);
            ulo::Failed(step)) {
          return op.Fail(step) << "SetExtendedTestBootSettings failed";
        }
        ULO_RETURN_IF_FAILED(op, m.SetLastUserNameSavingEnabled(update.lastUserNameSavingEnabled))
            << "SetLastUserNameSavingEnabled failed";
        ULO_RETURN_IF_FAILED(op, m.SetHostName(update.hostName)) << "SetHostName failed";
        ULO_RETURN_IF_FAILED(op, m.SetDefaultDomainName(update.defaultDomainName)) << "SetDefaultDomainName failed";
        const HelpMessages& help = update.helpMessages;
        ULO_RETURN_IF_FAILED(op, m.SetHelpMessages(help.passwordLogonHelp, help.passwordChangeHelp,
                                                   help.passwordRecoveryHelp, help.tokenLogonHelp))
            << "SetHelpMessages failed";
        ULO_RETURN_IF_FAILED(op, m.SetInputLocales(update.inputLocales)) << "SetInputLocales failed";
        return ulo::ResultCode{0};
      });
  // When the requested value equals the old one, the header already matches, so no second header
  // write is made.
  if (ulo::Failed(rc) && previousUsbLegacy != update.useBiosUsbLegacySupport) {
    // pba.jsn was rolled back: the header switch goes back too, so the image stays as it was.
    if (const ulo::ResultCode restored = UpdateStartupFlag(op, imageStream, startup_flags::kUseBiosUsbLegacySupport,
                                                           previousUsbLegacy, nullptr);
        ulo::Failed(restored)) {
      // A failed restore is only noted; the transaction's code remains the returned result.
      op.ResultNote(restored) << "Could not restore USB legacy support setting";
    }
  }
  return op.Return(rc);
}

ulo::ResultCode UpdateUseBiosUsbLegacySupport(const SectorStreamPtr& imageStream, bool enabled) noexcept {
  ulo::trace::Operation op("fde::boot::UpdateUseBiosUsbLegacySupport");
  // Header switch only; pba.jsn is not opened, so no transaction or rollback is involved.
  return op.Return(UpdateStartupFlag(op, imageStream, startup_flags::kUseBiosUsbLegacySupport, enabled, nullptr));
}

ulo::ResultCode UpdateLogUefiHandles(const SectorStreamPtr& imageStream, bool enabled) noexcept {
  ulo::trace::Operation op("fde::boot::UpdateLogUefiHandles");
  return op.Return(UpdateStartupFlag(op, imageStream, startup_flags::kLogUefiHandles, enabled, nullptr));
}

ulo::ResultCode GetUseBiosUsbLegacySupport(const SectorStreamPtr& imageStream, bool& enabled) noexcept {
  ulo::trace::Operation op("fde::boot::GetUseBiosUsbLegacySupport");
  // Cleared before any step can fail, so every failure reports the switch as off.
  enabled = false;
  std::shared_ptr<IPrebootImageAccessor> image;
  ULO_RETURN_IF_FAILED(op, CreatePrebootImageAccessor(imageStream, &image))
      << "Failed to create preboot image accessor";
  StartupSettings settings{};
  ULO_RETURN_IF_FAILED(op, image->GetStartupSettings(&settings)) << "GetStartupSettings failed";
  enabled = (settings.flags & startup_flags::kUseBiosUsbLegacySupport) != 0;
  return op.Return(0);
}

}  // namespace fde::boot
