// ECDH over NIST P-256: domains, contexts made from the caller's generator,
// their export and import, and the shared x-coordinate.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <cstring>

#include "byte_order.h"
#include "drbg.h"
#include "entries.h"
#include "object_store.h"
#include "openssl_util.h"

namespace crypto_module {
namespace {

constexpr uint32_t kScalarSize = 32;
constexpr uint32_t kPointSize = 65;  // 04 || x || y
constexpr uint32_t kSharedKeyBits = 256;
// Extra 64 bits make the reduction modulo n - 1 negligibly biased.
constexpr uint32_t kScalarDrawSize = kScalarSize + 8;

// Exported context: "KAC1", u32 kind (4 or 1), u32 curve (1 = P-256), then
// for kind 4 the 32-byte private scalar and for both the 65-byte point;
// integers little-endian.
constexpr uint8_t kBlobMagic[4] = {'K', 'A', 'C', '1'};
// 4 magic bytes, then kind and curve as 32-bit little-endian words; blobs are 109 bytes with the
// scalar and 77 without.
constexpr uint32_t kBlobHeaderSize = 12;

struct DomainObject {
  static constexpr ObjectKind kKind = ObjectKind::kKeyAgreementDomain;
  // Set only to kKeyAgreementCurveP256, and nothing reads it back; every operation uses P-256.
  uint32_t curve;
};

struct ContextObject {
  static constexpr ObjectKind kKind = ObjectKind::kKeyAgreementContext;
  // False for contexts imported from a public blob; such contexts can export and return their
  // point but cannot export privately or compute a key.
  bool hasPrivate;
  // Big-endian and left-padded to 32 bytes, in [1, n - 1] when hasPrivate and all zero otherwise.
  uint8_t scalar[kScalarSize];
  // Either computed from the scalar or checked by ValidPoint on import.
  uint8_t point[kPointSize];
};

// Builds a new group on each call; callers must check for null.
EcGroupPtr P256() { return EcGroupPtr(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)); }

// True when `point` is an uncompressed point on the curve (never infinity).
bool ValidPoint(const EC_GROUP* group, const uint8_t* point, std::size_t length, BN_CTX* bn) {
  // Rejects compressed or wrong-length encodings before any decoding.
  if (length != kPointSize || point[0] != 0x04) return false;
  EcPointPtr decoded(EC_POINT_new(group));
  const bool valid = decoded && EC_POINT_oct2point(group, decoded.get(), point, length, bn) == 1 &&
                     EC_POINT_is_on_curve(group, decoded.get(), bn) == 1 &&
                     EC_POINT_is_at_infinity(group, decoded.get()) == 0;
  // Decoding failures push errors onto OpenSSL's queue; clearing it keeps a rejected point from
  // leaving stale errors for later calls.
  ERR_clear_error();
  return valid;
}

// The public point of `scalar` (big-endian, in [1, n - 1]) in uncompressed form.
bool PublicPointOf(const EC_GROUP* group, const BIGNUM* scalar, uint8_t* point, BN_CTX* bn) {
  EcPointPtr product(EC_POINT_new(group));
  // Multiplies the generator by scalar; success requires point2oct to write exactly 65 bytes.
  return product && EC_POINT_mul(group, product.get(), scalar, nullptr, nullptr, bn) == 1 &&
         EC_POINT_point2oct(group, product.get(), POINT_CONVERSION_UNCOMPRESSED, point,
                            kPointSize, bn) == kPointSize;
}

CmResult PlaceContext(const ContextObject& source, uint8_t* buffer, uint32_t* size,
                      CmHandle* handle) {
  void* place = nullptr;
  if (CmResult prepared = PrepareCreation<ContextObject>(buffer, size, handle, &place))
    return prepared;
  // Copy-constructs into the prepared storage; the caller still owns and wipes source.
  ContextObject* object = new (place) ContextObject(source);
  return PublishConstructed(object, handle);
}

// An EVP key for the context's private scalar, with its point.
PkeyPtr PrivateKeyOf(const ContextObject& context) {
  // Allocated from OpenSSL's secure heap since it holds the private scalar.
  BnPtr scalar(BN_secure_new());
  if (!scalar || BN_bin2bn(context.scalar, kScalarSize, scalar.get()) == nullptr) return nullptr;
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                      0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, context.point,
                                       kPointSize) != 1)
    return nullptr;
  ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr from(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
    return nullptr;
  return PkeyPtr(key);
}

// Same construction as PrivateKeyOf with only the point; the caller must already have checked it
// with ValidPoint.
PkeyPtr PublicKeyOf(const uint8_t* point) {
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                      0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                       kPointSize) != 1)
    return nullptr;
  ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr from(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return PkeyPtr(key);
}

}  // namespace

CmResult KeyAgreementDomainCreate(uint32_t parameter1, uint32_t parameter2, uint8_t* buffer,
                                  uint32_t* size, CmHandle* handle) {
  return Guarded([&]() -> CmResult {
    if (parameter1 != kKeyAgreementEcdh || parameter2 != kKeyAgreementCurveP256)
      return kCmUnsupported;
    void* place = nullptr;
    if (CmResult prepared = PrepareCreation<DomainObject>(buffer, size, handle, &place))
      return prepared;
    // The domain carries no other state; its handle only shows that a P-256 domain was created.
    return Publish(place, DomainObject{kKeyAgreementCurveP256}, handle);
  });
}

CmResult KeyAgreementDomainDestroy(CmHandle handle) {
  return Guarded([&] { return DestroyEntry<DomainObject>(handle); });
}

// The private scalar is (c mod (n - 1)) + 1 for 320 bits c from the caller's
// generator, the standard way to get a uniform scalar from random bits.
CmResult KeyAgreementContextGenerate(CmHandle domain, CmHandle drbg, uint8_t* buffer,
                                     uint32_t* size, CmHandle* handle) {
  return Guarded([&]() -> CmResult {
    // Both handles are checked first, so a bad generator is reported before any storage is
    // prepared.
    if (LookUp<DomainObject>(domain) == nullptr || !IsDrbg(drbg)) return kCmBadArgument;
    void* place = nullptr;
    if (CmResult prepared = PrepareCreation<ContextObject>(buffer, size, handle, &place))
      return prepared;
    uint8_t drawn[kScalarDrawSize];
    // A spent or unknown generator returns DrawFromDrbg's error unchanged.
    if (CmResult result = DrawFromDrbg(drbg, drawn, sizeof drawn)) return result;
    EcGroupPtr group = P256();
    BnCtxPtr bn(BN_CTX_secure_new());
    BnPtr c(BN_secure_new());
    BnPtr orderMinusOne(BN_new());
    BnPtr scalar(BN_secure_new());
    // Conversion happens before the wipe, so the raw draw is cleared on every later path.
    const bool converted = c && BN_bin2bn(drawn, sizeof drawn, c.get()) != nullptr;
    OPENSSL_cleanse(drawn, sizeof drawn);
    if (!group || !bn || !converted || !orderMinusOne || !scalar ||
        BN_copy(orderMinusOne.get(), EC_GROUP_get0_order(group.get())) == nullptr ||
        BN_sub_word(orderMinusOne.get(), 1) != 1 ||
        BN_mod(scalar.get(), c.get(), orderMinusOne.get(), bn.get()) != 1 ||
        BN_add_word(scalar.get(), 1) != 1)
      return kCmOpenSslFailure;
    // Value-initialised before filling, so a failure wipes a fully defined object.
    ContextObject* object = new (place) ContextObject{};
    object->hasPrivate = true;
    // bn2binpad left-pads with zeros: scalar 1 becomes 31 zero bytes followed by 01.
    if (BN_bn2binpad(scalar.get(), object->scalar, kScalarSize) != kScalarSize ||
        !PublicPointOf(group.get(), scalar.get(), object->point, bn.get())) {
      // The object is already constructed in the caller's storage, so it is destroyed and wiped
      // rather than left behind.
      DestroyAndWipe<ContextObject>(object);
      return kCmOpenSslFailure;
    }
    return PublishConstructed(object, handle);
  });
}

CmResult KeyAgreementGetProperty(CmHandle context, uint32_t propertyId, uint32_t* value) {
  return Guarded([&]() -> CmResult {
    if (LookUp<ContextObject>(context) == nullptr || value == nullptr) return kCmBadArgument;
    // Key bits is the only property and is the same for public-only contexts.
    if (propertyId != kKeyAgreementPropertyKeyBits) return kCmUnsupported;
    *value = kSharedKeyBits;
    return kCmSuccess;
  });
}

CmResult KeyAgreementContextExport(CmHandle context, uint32_t kind, uint8_t* buffer,
                                   uint32_t* size) {
  return Guarded([&]() -> CmResult {
    const ContextObject* object = LookUp<ContextObject>(context);
    if (object == nullptr || size == nullptr) return kCmBadArgument;
    if (kind != kKeyAgreementExportPrivate && kind != kKeyAgreementExportPublic)
      return kCmUnsupported;
    const bool withScalar = kind == kKeyAgreementExportPrivate;
    // A public-only context cannot produce a private blob.
    if (withScalar && !object->hasPrivate) return kCmBadArgument;
    const uint32_t needed = kBlobHeaderSize + (withScalar ? kScalarSize : 0) + kPointSize;
    // The caller's capacity is read before *size is overwritten with the needed length.
    const uint32_t available = *size;
    *size = needed;
    // A null buffer or short capacity yields kCmBufferTooSmall with *size already set; a public
    // export with *size 0 returns 77.
    if (buffer == nullptr || available < needed) return kCmBufferTooSmall;
    std::memcpy(buffer, kBlobMagic, sizeof kBlobMagic);
    // The requested kind is stored, and import uses it to decide whether a scalar follows the
    // header.
    PutLe32(buffer + 4, kind);
    PutLe32(buffer + 8, kKeyAgreementCurveP256);
    uint8_t* cursor = buffer + kBlobHeaderSize;
    if (withScalar) {
      std::memcpy(cursor, object->scalar, kScalarSize);
      cursor += kScalarSize;
    }
    std::memcpy(cursor, object->point, kPointSize);
    return kCmSuccess;
  });
}

// An imported private context must be consistent: its scalar in [1, n - 1]
// and its point the scalar's point; a public one must lie on the curve.
CmResult KeyAgreementContextImport(const uint8_t* blob, uint32_t blobLength,
                                   uint8_t* buffer, uint32_t* size, CmHandle* handle) {
  return Guarded([&]() -> CmResult {
    // Only the header is checked here; the exact length is checked once the kind is known.
    if (blob == nullptr || blobLength < kBlobHeaderSize ||
        std::memcmp(blob, kBlobMagic, sizeof kBlobMagic) != 0)
      return kCmBadArgument;
    const uint32_t kind = GetLe32(blob + 4);
    if (kind != kKeyAgreementExportPrivate && kind != kKeyAgreementExportPublic)
      return kCmUnsupported;
    // A curve other than P-256 is unsupported rather than malformed.
    if (GetLe32(blob + 8) != kKeyAgreementCurveP256) return kCmUnsupported;
    const bool withScalar = kind == kKeyAgreementExportPrivate;
    // Exactly 109 bytes for a private blob and 77 for a public one; trailing bytes are refused.
    if (blobLength != kBlobHeaderSize + (withScalar ? kScalarSize : 0) + kPointSize)
      return kCmBadArgument;
    const uint8_t* scalarBytes = blob + kBlobHeaderSize;
    const uint8_t* point = scalarBytes + (withScalar ? kScalarSize : 0);

    EcGroupPtr group = P256();
    BnCtxPtr bn(BN_CTX_secure_new());
    if (!group || !bn) return kCmOpenSslFailure;
    // The point is validated for both kinds before the scalar is looked at.
    if (!ValidPoint(group.get(), point, kPointSize, bn.get())) return kCmBadArgument;
    ContextObject context{};
    context.hasPrivate = withScalar;
    std::memcpy(context.point, point, kPointSize);
    if (withScalar) {
      BnPtr scalar(BN_secure_new());
      uint8_t expected[kPointSize];
      if (!scalar || BN_bin2bn(scalarBytes, kScalarSize, scalar.get()) == nullptr)
        return kCmOpenSslFailure;
      // Zero and values at or above the order n are refused, so the scalar lies in [1, n - 1].
      if (BN_is_zero(scalar.get()) ||
          BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
        return kCmBadArgument;
      if (!PublicPointOf(group.get(), scalar.get(), expected, bn.get()))
        return kCmOpenSslFailure;
      // A scalar whose point differs from the stored one is refused, so an imported pair always
      // matches its own public point.
      if (std::memcmp(expected, point, kPointSize) != 0) return kCmBadArgument;
      std::memcpy(context.scalar, scalarBytes, kScalarSize);
    }
    const CmResult placed = PlaceContext(context, buffer, size, handle);
    // The local copy held the scalar, so it is wiped whether or not placement succeeded.
    OPENSSL_cleanse(&context, sizeof context);
    return placed;
  });
}

CmResult KeyAgreementContextGetPublic(CmHandle context, uint8_t* buffer, uint32_t* size) {
  return Guarded([&]() -> CmResult {
    const ContextObject* object = LookUp<ContextObject>(context);
    // Works for public-only contexts too, since the point is always present.
    if (object == nullptr) return kCmBadArgument;
    return ReturnBytes(object->point, kPointSize, buffer, size);
  });
}

CmResult KeyAgreementComputeKey(CmHandle context, const uint8_t* peer, uint32_t peerLength,
                                uint8_t* output, uint32_t* outputSize) {
  return Guarded([&]() -> CmResult {
    const ContextObject* object = LookUp<ContextObject>(context);
    // Public-only contexts cannot compute a key; peer is checked for null before any output
    // argument is touched.
    if (object == nullptr || !object->hasPrivate || outputSize == nullptr || peer == nullptr)
      return kCmBadArgument;
    EcGroupPtr group = P256();
    BnCtxPtr bn(BN_CTX_new());
    if (!group || !bn) return kCmOpenSslFailure;
    // The peer is validated before the size answer, so a size query with a bad peer fails with
    // kCmBadArgument.
    if (!ValidPoint(group.get(), peer, peerLength, bn.get())) return kCmBadArgument;
    const uint32_t available = *outputSize;
    *outputSize = kSharedKeyBits / 8;
    if (output == nullptr || available < kSharedKeyBits / 8) return kCmBufferTooSmall;

    // OpenSSL keys are rebuilt from the stored bytes on every call; none is kept in the object.
    PkeyPtr own = PrivateKeyOf(*object);
    PkeyPtr other = PublicKeyOf(peer);
    if (!own || !other) return kCmOpenSslFailure;
    PkeyCtxPtr derive(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    std::size_t secretLength = kSharedKeyBits / 8;
    if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 ||
        EVP_PKEY_derive_set_peer(derive.get(), other.get()) != 1 ||
        EVP_PKEY_derive(derive.get(), output, &secretLength) != 1 ||
        secretLength != kSharedKeyBits / 8) {
      // Output may already hold part of a secret, and the size check above guarantees 32 writable
      // bytes.
      OPENSSL_cleanse(output, kSharedKeyBits / 8);
      return kCmOpenSslFailure;
    }
    return kCmSuccess;
  });
}

CmResult KeyAgreementContextDestroy(CmHandle handle) {
  return Guarded([&] { return DestroyEntry<ContextObject>(handle); });
}

}  // namespace crypto_module
