// Module objects live inside buffers that the caller lends for their lifetime;
// a registry inside the module maps 32-bit handles to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include <openssl/crypto.h>

#include "crypto_module/export_table.h"

namespace crypto_module {

enum class ObjectKind : std::uint8_t {
  kHash = 1,
  kMac,
  kDrbg,
  kSymmetric,
  kAsymmetric,
  kKeyAgreementDomain,
  kKeyAgreementContext,
};

// Size a caller's buffer needs for an object of type T: room for T at any
// alignment of the buffer the caller hands in.
template <typename T>
constexpr std::uint32_t BufferSizeFor() {
  return static_cast<std::uint32_t>(sizeof(T) + alignof(T) - 1);
}

// Registers `object` (constructed inside a caller's buffer) with its destroyer;
// returns the new handle, or 0 when the registry cannot grow.
CmHandle RegisterObject(ObjectKind kind, void* object, void (*destroy)(void*));

// The object a handle names when it is of the expected kind, else null.
void* LookUpObject(CmHandle handle, ObjectKind kind);

// Unregisters the object, runs its destroyer (which wipes it); false when the
// handle names no live object of that kind.
bool DestroyObject(CmHandle handle, ObjectKind kind);

// A connection's start and end (the module's initialise and deinitialise
// entries). When the last connection ends the registry is freed; a later object
// or connection starts a new one. Handles keep counting across registries, so a
// handle is never handed out twice in one process (until the 32-bit counter wraps).
void OpenConnection();
void CloseConnection();

template <typename T>
T* LookUp(CmHandle handle) {
  return static_cast<T*>(LookUpObject(handle, T::kKind));
}

template <typename T>
void DestroyAndWipe(void* object) {
  T* typed = static_cast<T*>(object);
  typed->~T();
  OPENSSL_cleanse(object, sizeof(T));
}

// The measuring step shared by every creating entry: checks the size and
// handle pointers and the caller's buffer. Returns 0 when `buffer` may hold a
// T (then `*place` is the aligned spot inside it), else the code to return;
// the needed size is stored in `*size` in every case where `size` is valid.
template <typename T>
CmResult PrepareCreation(std::uint8_t* buffer, std::uint32_t* size, CmHandle* handle,
                         void** place) {
  if (size == nullptr || handle == nullptr) return kCmBadArgument;
  const std::uint32_t needed = BufferSizeFor<T>();
  const std::uint32_t available = *size;
  *size = needed;
  if (buffer == nullptr || available < needed) return kCmBufferTooSmall;
  void* spot = buffer;
  std::size_t space = available;
  *place = std::align(alignof(T), sizeof(T), spot, space);
  return *place != nullptr ? kCmSuccess : kCmBufferTooSmall;
}

// Constructs `object` in place, registers it and hands out its handle. When the
// registry refuses, the object is destroyed and wiped again.
template <typename T>
CmResult Publish(void* place, T&& object, CmHandle* handle) {
  T* constructed = new (place) T(std::move(object));
  const CmHandle fresh = RegisterObject(T::kKind, constructed, &DestroyAndWipe<T>);
  if (fresh == 0) {
    DestroyAndWipe<T>(constructed);
    return kCmOpenSslFailure;
  }
  *handle = fresh;
  return kCmSuccess;
}

// The same for an object already constructed in place (objects that hold key
// bytes are filled where they live, so no copy of the key is left elsewhere).
template <typename T>
CmResult PublishConstructed(T* constructed, CmHandle* handle) {
  const CmHandle fresh = RegisterObject(T::kKind, constructed, &DestroyAndWipe<T>);
  if (fresh == 0) {
    DestroyAndWipe<T>(constructed);
    return kCmOpenSslFailure;
  }
  *handle = fresh;
  return kCmSuccess;
}

template <typename T>
CmResult DestroyEntry(CmHandle handle) {
  return DestroyObject(handle, T::kKind) ? kCmSuccess : kCmBadArgument;
}

// Copies `length` bytes into a caller's buffer under the measuring convention.
CmResult ReturnBytes(const std::uint8_t* data, std::uint32_t length, std::uint8_t* buffer,
                     std::uint32_t* size);

// A data argument: a null pointer is only valid with a length of 0.
inline bool ValidData(const void* data, std::uint32_t length) {
  return data != nullptr || length == 0;
}

// Runs an entry's body and turns any escaping C++ exception into the module's
// failure code, since nothing may unwind into the caller.
template <typename Body>
CmResult Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return kCmOpenSslFailure;
  }
}

}  // namespace crypto_module
