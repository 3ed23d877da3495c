/*
 * Keeps a process-wide UTF-16 copy of the environment and serves GetEnvironmentVariableW,
 * SetEnvironmentVariableW and ExpandEnvironmentStringsW from it, matching names without case. The
 * table is built from the host's environ on first use and guarded by one mutex. Each public call
 * takes that lock before LookupLocked or Expand runs. Lookups fall back to the simulated machine's
 * variables for names the table lacks, but sets and deletes change only the table. Errors are
 * reported through the calling thread's last error.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/machine.h"
#include "src/text_conversion.h"

extern char** environ;

namespace platform {
namespace {

// Entries are searched front to back, so the first name that matches without case wins.
struct Environment {
  std::mutex lock;
  std::vector<std::pair<std::u16string, std::u16string>> variables;
};

Environment& Env() {
  // Built once on first call and never deleted, so it stays usable while static objects are being
  // destroyed.
  static Environment* environment = [] {
    auto* created = new Environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string text(*entry);
      // The search starts at 1 so a name that begins with '=' keeps it: "=C:=C:\dir" splits at
      // index 3 into "=C:" and "C:\dir"; entries with no later '=' are skipped.
      const std::size_t equals = text.find('=', 1);
      if (equals == std::string::npos) continue;
      auto name = detail::Utf8ToUtf16(text.substr(0, equals));
      auto value = detail::Utf8ToUtf16(text.substr(equals + 1));
      // An entry is dropped if either its name or its value gives no result from the UTF-8
      // conversion.
      if (name && value) created->variables.emplace_back(std::move(*name), std::move(*value));
    }
    return created;
  }();
  return *environment;
}

// The caller must hold env.lock; the value returned is a copy of the stored one.
std::optional<std::u16string> LookupLocked(Environment& env, std::u16string_view name) {
  for (const auto& [key, value] : env.variables)
    if (detail::EqualsIgnoreCase(key, name)) return value;
  // Names the host does not define (SystemRoot, windir, ProgramData, ...) come from the
  // simulated machine, whose Windows environment the process inherits.
  for (const auto& [key, value] : sim::MachineEnvironmentVariables()) {
    // A machine key that fails conversion is skipped.
    auto wide_key = detail::Utf8ToUtf16(key);
    // If the matching machine value fails conversion, the lookup ends as not found and later
    // machine entries are not tried.
    if (wide_key && detail::EqualsIgnoreCase(*wide_key, name)) return detail::Utf8ToUtf16(value);
  }
  return std::nullopt;
}

// Replaces each %NAME% that has a value; unknown and empty names stay as written, so "%%" stays
// "%%", and "%NOPE%X%" with X=1 gives "%NOPE1" because the second '%' opens "%X%".
std::u16string Expand(Environment& env, std::u16string_view source) {
  std::u16string out;
  std::size_t i = 0;
  while (i < source.size()) {
    if (source[i] != u'%') {
      out.push_back(source[i++]);
      continue;
    }
    // A '%' with no closing '%' after it, and everything following it, is copied unchanged.
    const std::size_t close = source.find(u'%', i + 1);
    if (close == std::u16string_view::npos) {
      out.append(source.substr(i));
      break;
    }
    const std::u16string_view name = source.substr(i + 1, close - i - 1);
    std::optional<std::u16string> value;
    if (!name.empty()) value = LookupLocked(env, name);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Left as written; the closing '%' may open the next name.
      out.append(source.substr(i, close - i));
      i = close;
    }
  }
  return out;
}

}  // namespace

// On success returns the length without the terminator; if buffer is null or too small, returns
// the size needed including it. With value "abc", size 3 returns 4 and copies nothing, while size
// 4 copies and returns 3.
std::uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, std::uint32_t size) {
  if (name == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  Environment& env = Env();
  std::lock_guard guard(env.lock);
  const auto value = LookupLocked(env, name);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  if (buffer == nullptr || size <= value->size()) return static_cast<std::uint32_t>(value->size() + 1);
  std::copy(value->begin(), value->end(), buffer);
  buffer[value->size()] = u'\0';
  // An empty value returns 0, just like a failure, so the last error is cleared to let callers
  // tell the two apart.
  if (value->empty()) SetLastError(ERROR_SUCCESS);
  return static_cast<std::uint32_t>(value->size());
}

// A null value deletes the variable. The name must be non-empty and may hold '=' only as its first
// character.
bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
  const std::u16string key = name == nullptr ? std::u16string() : std::u16string(name);
  if (key.empty() || key.find(u'=', 1) != std::u16string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Environment& env = Env();
  std::lock_guard guard(env.lock);
  auto it = std::find_if(env.variables.begin(), env.variables.end(),
                         [&](const auto& entry) { return detail::EqualsIgnoreCase(entry.first, key); });
  if (value == nullptr) {
    if (it == env.variables.end()) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return false;
    }
    env.variables.erase(it);
    return true;
  }
  if (it == env.variables.end()) {
    // A new entry keeps the caller's case.
    env.variables.emplace_back(key, value);
  } else {
    // An existing entry keeps its original name casing; only the value is replaced.
    it->second = value;
  }
  return true;
}

// Always returns the size needed including the terminator; destination is written only when size
// is at least that, so too small a buffer is left untouched.
std::uint32_t ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination,
                                        std::uint32_t size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string expanded;
  {
    Environment& env = Env();
    std::lock_guard guard(env.lock);
    expanded = Expand(env, source);
  }
  // For example, an expansion of 4 units needs 5.
  const auto needed = static_cast<std::uint32_t>(expanded.size() + 1);
  if (destination != nullptr && size >= needed) {
    std::copy(expanded.begin(), expanded.end(), destination);
    destination[expanded.size()] = u'\0';
  }
  return needed;
}

}  // namespace platform
