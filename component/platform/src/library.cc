/*
 * Loads host shared libraries under Windows library names and answers the module calls on them,
 * reporting errors through SetLastError. LoadLibraryW tries built-in modules first, then maps the
 * name to a host file (lib<stem>.so beside the program or below the host root) and dlopens it.
 * Every dlopen handle it returns is counted in one process-wide map. GetProcAddress and
 * GetModuleFileNameW accept only counted handles or the program's own, and FreeLibrary accepts
 * only counted ones, before reaching dlsym, dlinfo or dlclose. A null module stands for the
 * program.
 */
#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/path_resolver.h"
#include "platform/process.h"
#include "src/builtin_modules.h"
#include "src/text_conversion.h"

namespace platform {
namespace {

// Loaded modules and their load counts, so that a stale or foreign handle is refused
// instead of reaching dlclose.
struct Modules {
  std::mutex lock;
  // Holds, per handle, the loads not yet matched by FreeLibrary; an entry goes when its count
  // reaches zero.
  std::map<void*, std::size_t> counts;
};
Modules& LoadedModules() {
  // Never destroyed, so calls made during static destruction still find the map.
  static Modules* modules = new Modules;
  return *modules;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool EndsWithIgnoreCase(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() &&
         detail::EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// The platform file name of a Windows library name.
std::u16string PlatformFileName(std::u16string_view name) {
  std::u16string stem(name);
  if (stem.find(u'.') == std::u16string::npos) stem += u".dll";
  if (EndsWithIgnoreCase(stem, u".dll")) return u"lib" + stem.substr(0, stem.size() - 4) + u".so";
  return stem;
}

// The host file a library name stands for; the error to report when there is none.
Win32Error LibraryHostPath(std::u16string_view name, std::string& host) {
  if (name.empty()) return ERROR_MOD_NOT_FOUND;
  std::size_t split = name.size();
  while (split > 0 && !IsSeparator(name[split - 1])) --split;
  const std::u16string file = PlatformFileName(name.substr(split));
  const std::u16string_view folder = name.substr(0, split);
  const bool absolute = IsSeparator(name[0]) || (name.size() >= 2 && name[1] == u':');

  PathElements elements;
  if (absolute) {
    ParsedPath parsed;
    if (ParseWindowsPath(std::u16string(folder) + file, parsed) != ERROR_SUCCESS ||
        !parsed.root.empty())
      return ERROR_MOD_NOT_FOUND;
    host = GetHostRoot();
    elements = parsed.elements;
  } else {
    // Relative to the program's folder; "." and ".." are folded here, never by the host.
    host = GetProgramFolderHostPath();
    std::u16string element;
    auto flush = [&]() -> bool {
      if (element == u"..") {
        if (elements.empty()) return false;
        elements.pop_back();
      } else if (!element.empty() && element != u".") {
        elements.push_back(element);
      }
      element.clear();
      return true;
    };
    for (char16_t c : folder) {
      if (IsSeparator(c)) {
        if (!flush()) return ERROR_MOD_NOT_FOUND;
      } else {
        element.push_back(c);
      }
    }
    if (!flush()) return ERROR_MOD_NOT_FOUND;
    elements.push_back(file);
  }
  for (const std::u16string& element : elements) {
    auto narrow = detail::Utf16ToUtf8(element);
    // Elements that cannot reach the host as one plain name are refused.
    if (!narrow || narrow->find('/') != std::string::npos || *narrow == ".." ) return ERROR_MOD_NOT_FOUND;
    if (host.empty() || host.back() != '/') host += '/';
    host += *narrow;
  }
  return ERROR_SUCCESS;
}

void Remember(void* module) {
  Modules& modules = LoadedModules();
  std::lock_guard guard(modules.lock);
  ++modules.counts[module];
}

bool Known(void* module) {
  Modules& modules = LoadedModules();
  std::lock_guard guard(modules.lock);
  return modules.counts.count(module) != 0;
}

void* ProgramModule() {
  // dlopen with a null name gives the handle of the program itself; it is opened once.
  static void* program = ::dlopen(nullptr, RTLD_NOW);
  return program;
}

}  // namespace

HMODULE LoadLibraryW(const char16_t* file_name) {
  if (file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (HMODULE built_in = detail::LoadBuiltInModule(file_name); built_in != nullptr) {
    SetLastError(ERROR_SUCCESS);
    return built_in;
  }
  std::string host;
  if (Win32Error error = LibraryHostPath(file_name, host); error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  struct stat status {};
  // Checked before dlopen, so a missing or non-regular file reports ERROR_MOD_NOT_FOUND.
  if (::stat(host.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* module = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    // A dependency that cannot be found is "module not found" on Windows as well.
    const bool missing_dependency = reason != nullptr && std::strstr(reason, "No such file") != nullptr;
    SetLastError(missing_dependency ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // A library loaded again returns the same handle, so its count rises by one for each load.
  Remember(module);
  SetLastError(ERROR_SUCCESS);
  return module;
}

FARPROC GetProcAddress(HMODULE module, const char* proc_name) {
  if (detail::IsBuiltInModule(module)) return detail::BuiltInProcAddress(module, proc_name);
  void* target = module == nullptr ? ProgramModule() : module;
  if (module != nullptr && module != ProgramModule() && !Known(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Small values are export ordinals on Windows; libraries here export by name only.
  if (reinterpret_cast<std::uintptr_t>(proc_name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ::dlerror();
  // Any stale dlerror state was cleared just above, before the lookup.
  void* symbol = ::dlsym(target, proc_name);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

bool FreeLibrary(HMODULE module) {
  // Drops one count under the lock; dlclose runs after the lock is released, once per successful
  // FreeLibrary, matching one LoadLibraryW dlopen.
  if (detail::FreeBuiltInModule(module)) return true;
  {
    Modules& modules = LoadedModules();
    std::lock_guard guard(modules.lock);
    auto it = modules.counts.find(module);
    if (it == modules.counts.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    if (--it->second == 0) modules.counts.erase(it);
  }
  ::dlclose(module);
  return true;
}

HMODULE GetModuleHandleW(const char16_t* module_name) {
  // Finds only libraries already loaded, since RTLD_NOLOAD never loads one. Built-in modules are
  // not consulted.
  if (module_name == nullptr) return ProgramModule();
  std::string host;
  void* module = nullptr;
  if (LibraryHostPath(module_name, host) == ERROR_SUCCESS)
    module = ::dlopen(host.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ::dlclose(module);  // RTLD_NOLOAD counted a reference; GetModuleHandleW adds none
  return module;
}

// The returned count excludes the terminator. When the name does not fit, it is cut to size - 1
// units plus a terminator, size is returned and ERROR_INSUFFICIENT_BUFFER is set. Example: a
// 10-unit name with size 10 copies 9 units and returns 10.
std::uint32_t GetModuleFileNameW(HMODULE module, char16_t* file_name, std::uint32_t size) {
  std::string host;
  if (module == nullptr || module == ProgramModule()) {
    host = GetProgramHostPath();
  } else {
    link_map* map = nullptr;
    if (!Known(module) || ::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // l_name is the host path the dynamic loader recorded for the library.
    host = map->l_name;
  }
  const auto windows = HostPathToWindowsPath(host);
  if (!windows) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (file_name == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (windows->size() >= size) {
    std::copy(windows->begin(), windows->begin() + (size - 1), file_name);
    file_name[size - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(windows->begin(), windows->end(), file_name);
  file_name[windows->size()] = u'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<std::uint32_t>(windows->size());
}

}  // namespace platform
