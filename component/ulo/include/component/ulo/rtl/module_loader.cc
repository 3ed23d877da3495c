/*
 * Keeps loaded libraries sorted by name, each with a use count, under one critical section.
 * LoadModule loads name plus ".dll" only for a name not yet listed and counts one use;
 * UnloadModule counts one down and, at zero, asks the export and then frees the library. Entries
 * live on the heap, so Library pointers already handed out survive later inserts.
 */
#include "component/ulo/rtl/module_loader.h"

#include <algorithm>
#include <new>
#include <utility>

#include "component/ulo/result/current_exception.h"
#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/util/trace/global_tracer.h"
#include "platform/error.h"

namespace ulo {
namespace {

constexpr const char* kLoadModulePrefix = "fde_pdk\tulo::ModuleLoader::LoadModule";
constexpr const char* kCanUnloadExport = "uloCanUnloadModule";

// 0 when the library may go.
using CanUnloadModule = std::int32_t (*)();

// Plain unit order, no case folding.
bool NameLess(const types::wstring_t& a, const types::wstring_t& b) noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

template <class Entries>
auto FindSlot(Entries& entries, const types::wstring_t& name) {
  return std::lower_bound(entries.begin(), entries.end(), name,
                          [](const auto& e, const types::wstring_t& n) { return NameLess(e->name, n); });
}

}  // namespace

ResultCode ModuleLoader::Create(IModuleLoader** out) noexcept {
  auto* loader = new (std::nothrow) ModuleLoader();
  if (loader == nullptr) return result::kOutOfMemory;
  *out = loader;
  return 0;
}

ModuleLoader::~ModuleLoader() {
  // The entries leave the list under the lock; their libraries are freed when released goes out of
  // scope, after the lock is left.
  std::vector<std::unique_ptr<Entry>> released;
  {
    CriticalSectionLock hold(lock_);
    released.swap(entries_);
  }
}

std::int32_t ModuleLoader::LoadModule(const types::wstring_t& name, const Library** library) noexcept {
  if (library == nullptr) return result::kInvalidArgument;
  try {
    CriticalSectionLock hold(lock_);
    auto slot = FindSlot(entries_, name);
    // A differing name at the lower bound means the name is absent; e.g. "b" sought in {"a", "c"}
    // gives the slot of "c", where the new entry is inserted.
    if (slot == entries_.end() || !((*slot)->name == name)) {
      auto entry = std::make_unique<Entry>();
      entry->name = name;
      types::wstring_t file = name;
      file.append(u".dll");
      // On failure the new entry is dropped, so nothing is listed for the name.
      if (const std::uint32_t error = entry->library.Load(file.c_str()); error != 0) {
        return ResultFromWin32Error(error);
      }
      // A load that failed without saying why leaves no module to count uses of.
      if (!entry->library) return result::kUnexpected;
      slot = entries_.insert(slot, std::move(entry));
    }
    ++(*slot)->uses;
    *library = &(*slot)->library;
    return 0;
  } catch (...) {
    return ResultFromCurrentException(::GetTracer(), kLoadModulePrefix);
  }
}

std::int32_t ModuleLoader::UnloadModule(const types::wstring_t& name) noexcept {
  std::unique_ptr<Entry> unloaded;  // freed after the lock is left
  ResultCode rc = 0;
  {
    CriticalSectionLock hold(lock_);
    const auto slot = FindSlot(entries_, name);
    if (slot == entries_.end() || !((*slot)->name == name)) return result::kNotFound;
    // With uses at 2 the count drops to 1, the library stays and the result is 0.
    if (--(*slot)->uses != 0) return 0;
    // Cleared so that a null from GetProcAddress can be told apart from a failure that set no
    // error.
    platform::SetLastError(platform::ERROR_SUCCESS);
    const auto can_unload =
        reinterpret_cast<CanUnloadModule>((*slot)->library.GetProcAddress(kCanUnloadExport));
    if (can_unload == nullptr) {
      const platform::Win32Error error = platform::GetLastError();
      rc = error != platform::ERROR_SUCCESS ? ResultFromWin32Error(error) : result::kUnexpected;
    } else if (can_unload() != 0) {
      rc = result::kInvalidState;
    }
    // The entry leaves the list whatever rc holds, so a refusal from the export still ends in the
    // library being freed.
    unloaded = std::move(*slot);
    entries_.erase(slot);
  }
  return rc;
}

}  // namespace ulo
