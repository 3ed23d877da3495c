#pragma once
// Owner of one loaded library; null means none. Movable, not copyable; the destructor
// frees a held library.

#include <cstdint>

#include "component/ulo/result/result_code.h"
#include "platform/library.h"

namespace ulo {

class Library {
 public:
  Library() noexcept = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  ~Library();

  // LoadLibraryW: on success the module replaces the one held (which is freed) and the
  // result is 0. On failure the plain Win32 error (not mapped) is returned and the
  // module held stays; a failure without a last error stores the null module and gives 0.
  std::uint32_t Load(const char16_t* path) noexcept;
  // FreeLibrary of the held module: the mapped last error on failure, else 0.
  ResultCode Free() noexcept;

  platform::FARPROC GetProcAddress(const char* name) const noexcept;
  platform::HMODULE get() const noexcept { return module_; }
  explicit operator bool() const noexcept { return module_ != nullptr; }

 private:
  platform::HMODULE module_ = nullptr;
};

}  // namespace ulo
