#pragma once
// Owning pointer to a reference-counted framework interface (AddRef/Release slots).

#include <utility>

namespace ulo {

template <class Interface>
class InterfaceRef {
 public:
  InterfaceRef() noexcept = default;

  // Shares the caller's object: one reference is added.
  explicit InterfaceRef(Interface* object) noexcept : m_object(object) {
    if (m_object != nullptr) m_object->AddRef();
  }

  // Takes over a reference the caller already owns.
  static InterfaceRef Adopt(Interface* object) noexcept {
    InterfaceRef ref;
    ref.m_object = object;
    return ref;
  }

  InterfaceRef(const InterfaceRef& other) noexcept : InterfaceRef(other.m_object) {}
  InterfaceRef(InterfaceRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}

  // The new object gains its reference before the old one loses its own, so
  // assigning a reference to itself never drops the count to zero on the way.
  InterfaceRef& operator=(const InterfaceRef& other) noexcept {
    Interface* incoming = other.m_object;
    if (incoming != nullptr) incoming->AddRef();
    Interface* outgoing = std::exchange(m_object, incoming);
    if (outgoing != nullptr) outgoing->Release();
    return *this;
  }

  InterfaceRef& operator=(InterfaceRef&& other) noexcept {
    InterfaceRef taken(std::move(other));
    swap(taken);
    return *this;
  }

  ~InterfaceRef() { reset(); }

  void reset() noexcept {
    Interface* outgoing = std::exchange(m_object, nullptr);
    if (outgoing != nullptr) outgoing->Release();
  }

  // Hands the owned reference to the caller.
  [[nodiscard]] Interface* Detach() noexcept { return std::exchange(m_object, nullptr); }

  void swap(InterfaceRef& other) noexcept { std::swap(m_object, other.m_object); }

  Interface* get() const noexcept { return m_object; }
  Interface* operator->() const noexcept { return m_object; }
  Interface& operator*() const noexcept { return *m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }

  friend bool operator==(const InterfaceRef& a, const InterfaceRef& b) noexcept {
    return a.m_object == b.m_object;
  }

 private:
  Interface* m_object = nullptr;
};

template <class Interface>
void swap(InterfaceRef<Interface>& a, InterfaceRef<Interface>& b) noexcept {
  a.swap(b);
}

}  // namespace ulo
