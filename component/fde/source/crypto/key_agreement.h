#pragma once
// Key-agreement objects of the crypto module: a domain (the group both parties work
// in) and a context (one party's key pair in that domain), each held by a
// CryptoObject together with the buffer the module built it in. A KeyAgreementParty
// is one party built on a context; the domain is owned by the caller and must outlive
// the contexts generated in it.

#include <cstdint>
#include <string_view>

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/operation.h"
#include "crypto/crypto_module_proxies.h"
#include "crypto/secure_vector.h"
#include "crypto/two_call.h"
#include "crypto_module/export_table.h"

// Tags naming the module's object kinds; the objects themselves are 32-bit handles.
struct CmKeyAgreementDomainObject;
struct CmKeyAgreementContextObject;

struct KeyArgeementDomainTraits {
  static CmResult Destroy(CmHandle object) noexcept { return CmKeyAgreementDomainDestroy(object); }
  static constexpr std::string_view kCustomInitializeName =
      "CryptoObject<struct CmKeyAgreementDomainObject *,struct KeyArgeementDomainTraits>::CustomInitialize";
  static constexpr std::string_view kReleaseName =
      "CryptoObject<struct CmKeyAgreementDomainObject *,struct KeyArgeementDomainTraits>::Release";
  static constexpr std::string_view kDestructorName =
      "CryptoObject<struct CmKeyAgreementDomainObject *,struct KeyArgeementDomainTraits>::~CryptoObject";
};

struct KeyArgeementContextTraits {
  static CmResult Destroy(CmHandle object) noexcept { return CmKeyAgreementContextDestroy(object); }
  static constexpr std::string_view kCustomInitializeName =
      "CryptoObject<struct CmKeyAgreementContextObject *,struct KeyArgeementContextTraits>::CustomInitialize";
  static constexpr std::string_view kReleaseName =
      "CryptoObject<struct CmKeyAgreementContextObject *,struct KeyArgeementContextTraits>::Release";
  static constexpr std::string_view kDestructorName =
      "CryptoObject<struct CmKeyAgreementContextObject *,struct KeyArgeementContextTraits>::~CryptoObject";
};

namespace fde::crypto {

namespace detail {

struct HexText {
  char text[8];
};
inline HexText HexDigits(std::uint32_t value) noexcept {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  HexText out{};
  for (int i = 7; i >= 0; --i, value >>= 4) out.text[i] = kDigits[value & 0xF];
  return out;
}

// Steps shared by CryptoObject::CustomInitialize and CryptoObjectOpaqueInitialize: the
// measuring call must answer exactly 0x80000044.
template <class Call>
ulo::ResultCode StrictTwoCall(const ulo::trace::Function& fn, SecureByteVector& out, Call&& call) noexcept {
  std::uint32_t size = 0;
  const CmResult measured = call(nullptr, &size);
  if (measured == 0 || (measured > 0)) {
    return fn.Fail(ulo::result::kUnexpected)
           << "Crypto object initialization routine returned unexpected code: 0x"
           << std::string_view(HexDigits(static_cast<std::uint32_t>(measured)).text, 8);
  }
  if (measured != ulo::result::kBufferTooSmall) return fn.Fail(measured) << "Failed to know required buffer size";
  SecureByteVector temporary;
  ULO_RETURN_IF_FAILED(fn, ResizeBytes(temporary, size)) << "Failed to allocate " << size << " bytes";
  std::uint32_t produced = size;
  ULO_RETURN_IF_FAILED(fn, call(temporary.data(), &produced)) << "Failed to initialize crypto object";
  out = std::move(temporary);
  return 0;
}

}  // namespace detail

template <class Object, class Traits>
class CryptoObject {
 public:
  CryptoObject() noexcept = default;
  CryptoObject(const CryptoObject&) = delete;
  CryptoObject& operator=(const CryptoObject&) = delete;
  ~CryptoObject() {
    if (IsInitialized()) {
      const ulo::trace::Function fn(Traits::kDestructorName);
      if (const ulo::ResultCode rc = Release(); ulo::Failed(rc)) fn.Failed(rc) << "Failed to release crypto object";
    }
    WipeAndFree(buffer);
  }

  bool IsInitialized() const noexcept { return !buffer.empty() && object != 0; }

  // `create(buffer, size, handle)` is the creating entry with its own inputs bound.
  template <class Create>
  ulo::ResultCode CustomInitialize(Create&& create) noexcept {
    const ulo::trace::Function fn(Traits::kCustomInitializeName);
    ULO_FAIL_IF(fn, IsInitialized(), ulo::result::kAlreadyDone) << "Crypto object already initialized";
    CmHandle created = 0;
    SecureByteVector built;
    if (const ulo::ResultCode rc = detail::StrictTwoCall(
            fn, built, [&](std::uint8_t* data, std::uint32_t* size) { return create(data, size, &created); });
        ulo::Failed(rc))
      return rc;
    buffer = std::move(built);
    object = created;
    return 0;
  }

  ulo::ResultCode Release() noexcept {
    const ulo::trace::Function fn(Traits::kReleaseName);
    ULO_FAIL_IF(fn, !IsInitialized(), ulo::result::kNotInitialized) << "Crypto object is not initialized";
    ULO_RETURN_IF_FAILED(fn, Traits::Destroy(object)) << "Failed to destroy crypto object";
    buffer.clear();
    object = 0;
    return 0;
  }

  SecureByteVector buffer;
  CmHandle object = 0;
};

using KeyAgreementDomain = CryptoObject<CmKeyAgreementDomainObject*, KeyArgeementDomainTraits>;
using KeyAgreementContext = CryptoObject<CmKeyAgreementContextObject*, KeyArgeementContextTraits>;

// Data about an existing object (an exported context, a public context), measured
// first; `call(buffer, size)` is the entry with the object and its extra input bound.
template <class Call>
ulo::ResultCode CryptoObjectOpaqueInitialize(Call&& call, SecureByteVector& output) noexcept {
  const ulo::trace::Function fn("CryptoObjectOpaqueInitialize");
  return detail::StrictTwoCall(fn, output, call);
}

// Creates a domain with the module's two domain parameters.
ulo::ResultCode InitializeKeyAgreementDomain(KeyAgreementDomain& domain, std::uint32_t parameter1,
                                             std::uint32_t parameter2) noexcept;

class KeyAgreementParty {
 public:
  // A fresh key pair in `domain`, drawn from the generator `drbg`.
  ulo::ResultCode Initialize(const KeyAgreementDomain& domain, CmHandle drbg) noexcept;
  // A context exported before (private export loads the whole pair).
  ulo::ResultCode Import(ByteRange exported) noexcept;
  // Export kinds 4 (private) and 1 (public).
  ulo::ResultCode Export(std::uint32_t kind, SecureByteVector& output) noexcept;
  ulo::ResultCode GetPublicContext(SecureByteVector& output) noexcept;
  // The shared key with the peer's public context: (bits + 7) / 8 bytes, bits being the
  // context's key-agreement property 1.
  ulo::ResultCode ComputeKey(ByteRange peerPublic, SecureByteVector& key) noexcept;

  KeyAgreementContext context;
};

}  // namespace fde::crypto
