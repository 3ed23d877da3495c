/*
 * Owns the authentication facade's process-wide setup and its shared objects. Initialize starts
 * the Unicode library once per object, and Uninitialize, which the destructor also calls, stops
 * it. Migrate first recognises the format of the stored blob and carries over only current-format
 * version-5 data, through MigrateV5. The two Get…Factory methods build the authentication factory
 * once and share it through a single cache. GetUtilsFactory builds the utils factory on top of
 * that same cached authentication factory.
 */
#include "auth/facade/subsystem/authentication_subsystem.h"

#include <new>

#include "auth/core/common/unicode_util.h"
#include "auth/core/controllers/format_version_recognizer.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::auth::facade {

// The result is discarded because a destructor cannot report it; Uninitialize does nothing on an
// object that was never initialised.
AuthenticationSubsystem::~AuthenticationSubsystem() { (void)Uninitialize(); }

ulo::ResultCode AuthenticationSubsystem::Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                                std::shared_ptr<IAuthenticationSubsystem>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationSubsystem::Create");
  // Only Create checks for null; Initialize stores whatever pointer it is given.
  ULO_FAIL_IF(fn, systemUtils == nullptr, ulo::result::kInvalidArgument) << "System utils object is invalid";
  // nothrow new yields null on allocation failure instead of throwing, which a noexcept function
  // needs.
  std::unique_ptr<AuthenticationSubsystem> object(new (std::nothrow) AuthenticationSubsystem);
  ULO_FAIL_IF(fn, object == nullptr, ulo::result::kOutOfMemory) << "Failed to create Authentication Subsystem object";
  // If this fails, the unique_ptr deletes the object on return. Its destructor then skips the
  // Unicode shutdown, because initialized_ is set only after startup succeeded.
  ULO_RETURN_IF_FAILED(fn, object->Initialize(systemUtils)) << "Failed to initialize Authentication Subsystem object";
  std::shared_ptr<IAuthenticationSubsystem> shared;
  try {
    // Allocating the shared control block can throw bad_alloc. In that case the unique_ptr keeps
    // ownership and frees the object, and `out` is left unchanged.
    shared = std::shared_ptr<IAuthenticationSubsystem>(std::move(object));
  } catch (const std::bad_alloc&) {
    return fn.Fail(ulo::result::kUnspecifiedError) << "Failed to create ptr object!";
  }
  out = std::move(shared);
  return ulo::result::kNoError;
}

ulo::ResultCode AuthenticationSubsystem::Initialize(const std::shared_ptr<ISystemUtils>& systemUtils) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationSubsystem::Initialize");
  // A second call is refused before the Unicode library is started again.
  ULO_FAIL_IF(fn, initialized_ != 0, ulo::result::kInvalidState) << "Already initialized!";
  ULO_RETURN_IF_FAILED(fn, core::UnicodeUtil::Initialize()) << "Failed to initialize UnicodeLib!";
  // The flag is set only after startup succeeded, so Uninitialize stops only what was actually
  // started.
  initialized_ = 1;
  systemUtils_ = systemUtils;
  return ulo::result::kNoError;
}

ulo::ResultCode AuthenticationSubsystem::Uninitialize() noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationSubsystem::Uninitialize");
  if (initialized_ != 0) {
    // A failed shutdown is only noted; the flag is still cleared and success is returned, so a
    // second call does nothing.
    if (const ulo::ResultCode rc = core::UnicodeUtil::Uninitialize(); ulo::Failed(rc))
      fn.ResultNote(rc) << "Failed to un-initialize UnicodeLib!";
    initialized_ = 0;
  }
  return ulo::result::kNoError;
}

ulo::ResultCode AuthenticationSubsystem::RecognizeAuthdataFormatVersion(MemoryView blob, std::uint32_t& version,
                                                                        std::uint32_t& level) noexcept {
  return facade::RecognizeAuthdataFormatVersion(blob, version, level);
}

ulo::ResultCode AuthenticationSubsystem::Migrate(const Key&, const RawAuthenticationData& source,
                                                 RawAuthenticationData& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationSubsystem::Migrate");
  std::uint32_t version = 0;
  std::uint32_t level = 0;
  // Only the rawData blob decides the format; dekId and dekHash are not looked at.
  ULO_RETURN_IF_FAILED(fn, RecognizeAuthdataFormatVersion(MemoryView::Of(source.rawData), version, level))
      << "failed to recognize authdata version";
  using Level = core::FormatVersionLevel;
  switch (static_cast<Level>(level)) {
    case Level::NotRecognized:
      return fn.Fail(ulo::result::kInvalidState) << "unknown authdata format";
    case Level::Current:
      fn.Note() << "format is supported(" << level << ")";
      // At the Current level only major version 5 has a migration path; any other version is
      // refused before `target` is touched.
      ULO_FAIL_IF(fn, version != 5, ulo::result::kUnexpected) << "unknown version: " << version;
      ULO_RETURN_IF_FAILED(fn, MigrateV5(source, target)) << "Failed to migrate authdata";
      return ulo::result::kNoError;
    case Level::PreviousAndSupported:
      // Older formats are refused here even when supported, because this path takes no master key.
      return fn.Fail(ulo::result::kInvalidVersion)
             << "cannot migrate authdata of previous version, master key is needed";
    case Level::PreviousAndUnsupported:
      return fn.Fail(ulo::result::kInvalidVersion) << "version too old";
    case Level::Future:
      return fn.Fail(ulo::result::kInvalidVersion) << "version is unsupported (future)";
  }
  // Reached when the recogniser returns a level outside the enumeration, for example a raw value
  // of 7 that matches no case.
  return fn.Fail(ulo::result::kUnexpected) << "unknown format compatibility level: " << level;
}

// All three copies are made before the target changes, so a refused or failed migration
// never leaves a target that mixes old and new data.
ulo::ResultCode AuthenticationSubsystem::MigrateV5(const RawAuthenticationData& source,
                                                   RawAuthenticationData& target) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationSubsystem::MigrateV5");
  // When source and target are the same object, the data is already in place and copying would
  // gain nothing.
  if (&source == &target) {
    fn.Note() << "authdata successfully migrated";
    return ulo::result::kNoError;
  }
  RawAuthenticationData copy;
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.rawData, copy.rawData))
      << "Failed to copy raw authentication data blob";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.dekId, copy.dekId)) << "Failed to copy DEK id";
  ULO_RETURN_IF_FAILED(fn, core::CopyBytes(source.dekHash, copy.dekHash)) << "Failed to copy DEK hash";
  // A single move assignment replaces all three fields together.
  target = std::move(copy);
  fn.Note() << "authdata successfully migrated";
  return ulo::result::kNoError;
}

ulo::ResultCode AuthenticationSubsystem::GetAuthenticationFactory(std::shared_ptr<IAuthenticationFactory>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationSubsystem::GetAuthenticationFactory");
  // Working on a local copy means a failed creation leaves the cache empty, so the next call tries
  // again.
  std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  if (factory == nullptr) {
    // The factory is made with an empty token manager; the other overload supplies one.
    ULO_RETURN_IF_FAILED(fn, DefaultAuthenticationFactoryCreator::Create({}, systemUtils_, factory))
        << "Failed to create object";
    authenticationFactory_ = factory;
  }
  out = std::move(factory);
  return ulo::result::kNoError;
}

ulo::ResultCode AuthenticationSubsystem::GetAuthenticationFactory(
    const std::shared_ptr<fde::token::ITokenManager>& tokenManager,
    std::shared_ptr<IAuthenticationFactory>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationSubsystem::GetAuthenticationFactory");
  // A null manager is refused before the cache is read, so the cached factory keeps its current
  // manager.
  ULO_FAIL_IF(fn, tokenManager == nullptr, ulo::result::kInvalidArgument) << "Invalid token manager object";
  std::shared_ptr<IAuthenticationFactory> factory = authenticationFactory_;
  if (factory != nullptr) {
    // Both overloads share one cache, so a factory created without a token manager gets one here
    // instead of being replaced.
    ULO_RETURN_IF_FAILED(fn, factory->SetTokenManager(tokenManager)) << "Failed to set token manager";
  } else {
    ULO_RETURN_IF_FAILED(fn, DefaultAuthenticationFactoryCreator::Create(tokenManager, systemUtils_, factory))
        << "Failed to create object";
    authenticationFactory_ = factory;
  }
  out = std::move(factory);
  return ulo::result::kNoError;
}

ulo::ResultCode AuthenticationSubsystem::GetUtilsFactory(std::shared_ptr<IUtilsFactory>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationSubsystem::GetUtilsFactory");
  std::shared_ptr<IUtilsFactory> factory = utilsFactory_;
  if (factory == nullptr) {
    std::shared_ptr<IAuthenticationFactory> authenticationFactory;
    // The call goes through the interface to the no-token overload. The utils factory is therefore
    // built on the cached authentication factory, which that call creates if it does not exist
    // yet.
    ULO_RETURN_IF_FAILED(fn, static_cast<IAuthenticationSubsystem&>(*this).GetAuthenticationFactory(
                                 authenticationFactory))
        << "Failed to get authentication factory";
    // If this fails, the authentication factory made just above stays cached, but the utils cache
    // stays empty.
    ULO_RETURN_IF_FAILED(fn, DefaultUtilsFactoryCreator::Create(authenticationFactory, systemUtils_, factory))
        << "Failed to create object";
    utilsFactory_ = factory;
  }
  out = std::move(factory);
  return ulo::result::kNoError;
}

ulo::ResultCode AuthenticationSubsystemCreator::Create(const std::shared_ptr<ISystemUtils>& systemUtils,
                                                       std::shared_ptr<IAuthenticationSubsystem>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::AuthenticationSubsystemCreator::Create");
  ULO_RETURN_IF_FAILED(fn, AuthenticationSubsystem::Create(systemUtils, out))
      << "Failed to create Authentication Subsystem object";
  return ulo::result::kNoError;
}

ulo::ResultCode CreateAuthenticationSubsystem(const std::shared_ptr<ISystemUtils>& systemUtils,
                                              std::shared_ptr<IAuthenticationSubsystem>& out) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::CreateAuthenticationSubsystem");
  ULO_RETURN_IF_FAILED(fn, AuthenticationSubsystemCreator::Create(systemUtils, out))
      << "Failed to create Authentication Subsystem";
  return ulo::result::kNoError;
}

ulo::ResultCode RecognizeAuthdataFormatVersion(MemoryView blob, std::uint32_t& version, std::uint32_t& level) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::RecognizeAuthdataFormatVersion");
  struct Vars {
    MemoryView tag;
    MemoryView data;
  };
  std::unique_ptr<Vars> vars(new (std::nothrow) Vars);
  ULO_FAIL_IF(fn, vars == nullptr, ulo::result::kOutOfMemory) << "Failed to allocate vars";
  // Crack splits the blob into its data and its tag. A failure here counts as an unrecognised
  // format and returns success, with `version` left as the caller passed it.
  if (const ulo::ResultCode rc = helpers::RawData::Crack(blob, vars->data, vars->tag); ulo::Failed(rc)) {
    // Too short to hold a tag: unrecognised data, not an error.
    fn.ResultNote(rc) << "Failed to crack input data";
    level = static_cast<std::uint32_t>(core::FormatVersionLevel::NotRecognized);
    return ulo::result::kNoError;
  }
  // Only the data part, without the tag, goes to the recogniser.
  ULO_RETURN_IF_FAILED(fn, RecognizeAuthdataVersionImpl(vars->data, version, level)) << "Failed to recognize version";
  return ulo::result::kNoError;
}

ulo::ResultCode RecognizeAuthdataVersionImpl(MemoryView data, std::uint32_t& version, std::uint32_t& level) noexcept {
  const ulo::trace::Function fn("fde::auth::facade::RecognizeAuthdataVersionImpl");
  // The recogniser starts from the caller's `version` value.
  std::uint32_t foundVersion = version;
  core::FormatVersionLevel foundLevel = core::FormatVersionLevel::NotRecognized;
  ULO_RETURN_IF_FAILED(fn, core::CommonFormatVersionRecognizer::Recognize(data, foundVersion, foundLevel))
      << "Failed to recognize version";
  // Both outputs are written only after the recogniser succeeded; on failure the caller's values
  // stay as they were.
  version = foundVersion;
  level = static_cast<std::uint32_t>(foundLevel);
  return ulo::result::kNoError;
}

}  // namespace fde::auth::facade
