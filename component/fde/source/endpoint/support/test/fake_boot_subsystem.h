/*
 * A test sets answer and answerReason, lets the code under test call CheckIfDeploymentAllowed, and
 * then reads calls, lastDiskNumber and lastIgnoreOwnLoaders to see how often and with what
 * arguments it was called. Every other override except GetLoaderRecovery returns kNotImplemented
 * without touching its arguments. GetLoaderRecovery reports success with an empty pointer. The
 * fields are plain public members, so a test can reset them between calls.
 */
#pragma once
// A boot subsystem that only answers the deployment check, as the test tells it to, and
// counts the calls.

#include <cstdint>

#include "boot/subsystem/boot_subsystem.h"

namespace fde::endpoint::testing {

class FakeBootSubsystem final : public boot::IBootSubsystem {
 public:
  // Returned unchanged by every CheckIfDeploymentAllowed call; it stays 0 unless the test sets it
  // first.
  ulo::ResultCode answer = 0;
  std::uint32_t answerReason = 0;
  // Incremented once per CheckIfDeploymentAllowed call and never reset by the fake itself.
  int calls = 0;
  // Holds 0xFFFFFFFF until the first call stores the caller's disk number.
  std::uint32_t lastDiskNumber = 0xFFFFFFFFu;
  bool lastIgnoreOwnLoaders = false;

  // The out parameter is always overwritten with answerReason, even when answer reports success.
  // The arguments are recorded before returning, so the last call's values are kept whatever
  // answer is.
  ulo::ResultCode CheckIfDeploymentAllowed(std::uint32_t diskNumber, bool shouldIgnoreOwnLoaders,
                                           std::uint32_t& reason) noexcept override {
    ++calls;
    lastDiskNumber = diskNumber;
    lastIgnoreOwnLoaders = shouldIgnoreOwnLoaders;
    reason = answerReason;
    return answer;
  }

  // Shared result for every operation the fake does not model, so an unexpected call shows up as
  // kNotImplemented rather than as a silent success.
  static constexpr ulo::ResultCode kUnused = ulo::result::kNotImplemented;
  ulo::ResultCode GetPrebootComponentsPath(ulo::types::wstring_t&) noexcept override { return kUnused; }
  ulo::ResultCode CalculatePrebootImageSize(std::uint32_t, const boot::PbeImageSizes*, std::uint32_t&) noexcept override {
    return kUnused;
  }
  ulo::ResultCode GetMbrTemplate(streams::IAlignedBuffer&) noexcept override { return kUnused; }
  ulo::ResultCode StartDeploy(std::uint32_t, MbrImage, const Streams&, const boot::PbeImageParameters*,
                              const boot::PbaSettingsUpdate*, const ::FourStringRecord&, std::uint8_t, bool,
                              boot::BootGuardOwner&) noexcept override {
    return kUnused;
  }
  ulo::ResultCode StartRemove(std::uint32_t, const Streams&, std::uint32_t, std::uint32_t,
                              boot::BootGuardOwner&) noexcept override {
    return kUnused;
  }
  ulo::ResultCode BeginUpdate(std::uint32_t, MbrImage, const Streams&, const Streams&, const boot::PbeImageParameters*,
                              const ::FourStringRecord&, bool) noexcept override {
    return kUnused;
  }
  ulo::ResultCode CommitUpdate(std::uint32_t) noexcept override { return kUnused; }
  ulo::ResultCode RollbackUpdate(std::uint32_t) noexcept override { return kUnused; }
  ulo::ResultCode CollectLastBootLog(const Streams&, ulo::types::string_t*) noexcept override { return kUnused; }
  ulo::ResultCode ReadBootLog(const Streams&, ulo::types::string_t*) noexcept override { return kUnused; }
  ulo::ResultCode SetLogSeverity(const Streams&, std::uint32_t) noexcept override { return kUnused; }
  ulo::ResultCode UpdatePbaSettings(const Streams&, const boot::PbaSettingsUpdate&) noexcept override { return kUnused; }
  ulo::ResultCode UpdatePbaSaveUserName(const Streams&, bool) noexcept override { return kUnused; }
  ulo::ResultCode UpdatePbaHostName(const Streams&, const ulo::types::wstring_t&) noexcept override { return kUnused; }
  ulo::ResultCode UpdatePbaHelpMessages(const Streams&, const boot::HelpMessages&) noexcept override { return kUnused; }
  ulo::ResultCode UpdatePbaInputLocales(const Streams&, const boot::InputLocales&) noexcept override { return kUnused; }
  ulo::ResultCode UpdateUseBiosUsbLegacySupport(const Streams&, bool) noexcept override { return kUnused; }
  ulo::ResultCode UpdateLogUefiHandles(const Streams&, bool) noexcept override { return kUnused; }
  ulo::ResultCode GetUseBiosUsbLegacySupport(const Streams&, bool&) noexcept override { return kUnused; }
  ulo::ResultCode GetExtendedTestBootSettings(const Streams&, boot::ExtendedTestBootSettings&) noexcept override {
    return kUnused;
  }
  // Clears the caller's pointer and returns 0, so callers see success with no recovery object
  // instead of a failure code.
  ulo::ResultCode GetLoaderRecovery(std::shared_ptr<boot::IBootLoaderRecovery>& recovery) noexcept override {
    recovery.reset();
    return 0;
  }
};

}  // namespace fde::endpoint::testing
