/*
 * Turns Windows path strings into a root plus a list of folded elements, writes them back as text,
 * and finds the FileNamespace registered for a root. All shared state lives in one lazily built
 * ResolverState and is read or changed only under its lock: the host folder, the map from
 * upper-cased root to namespace (the empty root is the host namespace), and a current directory
 * that is first taken from the process's working directory. ResolvePath parses and then looks up
 * the namespace, and SetCurrentDirectoryW builds on it. GetFullPathNameW and GetCurrentDirectoryW
 * only parse or format, so they never touch a namespace.
 */
#include "platform/path_resolver.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/machine.h"
#include "platform/windows_file_names.h"
#include "src/host_namespace.h"
#include "src/text_conversion.h"

namespace platform {
namespace {

// Inputs longer than this are rejected with ERROR_FILENAME_EXCED_RANGE before any parsing.
constexpr std::size_t kMaxPathLength = 32767;

// Backslash and forward slash are equivalent everywhere in parsing, so "C:/a\b" splits like
// "C:\a\b".
bool IsSeparator(char16_t c) noexcept { return c == u'\\' || c == u'/'; }
bool IsDriveLetter(char16_t c) noexcept {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Only ASCII letters change, so "c:" becomes "C:". This is what makes drive roots and namespace
// keys match without regard to case.
std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = detail::AsciiUpper(c);
  return out;
}

// Every field is read and written only while holding `lock`.
struct ResolverState {
  std::mutex lock;
  std::string host_root = "/";
  std::map<std::u16string, std::shared_ptr<FileNamespace>> namespaces;  // key: upper-case root
  // An empty optional means it has not been read yet. SetHostRoot sets it to an empty ParsedPath,
  // which formats as "\" on the host namespace.
  std::optional<ParsedPath> current_directory;                          // lazily set
};

ResolverState& State() {
  // Built once by a thread-safe static initialiser and never deleted, so the state stays reachable
  // even while other statics are being destroyed. The empty-root entry is seeded with the host
  // namespace.
  static ResolverState* state = [] {
    auto* created = new ResolverState;
    created->namespaces[u""] = detail::CreateHostNamespace(created->host_root);
    return created;
  }();
  return *state;
}

// Runs of separators and leading or trailing ones yield no empty parts, so "\a//b\" gives
// {"a","b"}. The parts are views into `text`, which must outlive them.
std::vector<std::u16string_view> SplitElements(std::u16string_view text) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

Win32Error ValidateElement(std::u16string_view element) {
  switch (file_names::CheckElement(element)) {
    case file_names::ElementVerdict::kValid:
      break;
    case file_names::ElementVerdict::kTooLong:
      return ERROR_FILENAME_EXCED_RANGE;
    case file_names::ElementVerdict::kInvalidCharacter:
      return ERROR_INVALID_NAME;
  }
  // The host keeps names as UTF-8: a lone surrogate has no file there.
  if (!detail::Utf16ToUtf8(element)) return ERROR_INVALID_NAME;
  return ERROR_SUCCESS;
}

// Appends raw elements to `elements`, folding "." and "..". Without the long-path prefix
// Windows drops trailing dots and spaces of an element; so do we.
Win32Error FoldElements(const std::vector<std::u16string_view>& raw, bool long_prefix,
                        PathElements& elements) {
  for (std::u16string_view element : raw) {
    if (element == u".") continue;
    if (element == u"..") {
      if (elements.empty()) return ERROR_PATH_NOT_FOUND;  // never above the root
      elements.pop_back();
      continue;
    }
    if (!long_prefix) {
      element = file_names::WithoutTrailingDotsAndBlanks(element);
      if (element.empty()) continue;
    }
    // Validation runs after trailing dots and blanks are stripped. "a. " is therefore checked and
    // stored as "a", while "..." strips to nothing and is skipped.
    if (Win32Error error = ValidateElement(element); error != ERROR_SUCCESS) return error;
    elements.emplace_back(element);
  }
  return ERROR_SUCCESS;
}

// The working directory counts only if it lies under host_root, compared component by component.
// For example, host_root "/srv/win" and cwd "/srv/win/users/a" give elements {users, a} with an
// empty root. A cwd outside the root, or one with a name that is not valid UTF-8, gives an empty
// ParsedPath, which is the host root.
ParsedPath InitialCurrentDirectory(const std::string& host_root) {
  ParsedPath parsed;
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return parsed;
  const std::filesystem::path root(host_root);
  auto root_it = root.begin();
  auto cwd_it = cwd.begin();
  for (; root_it != root.end() && !root_it->empty(); ++root_it, ++cwd_it) {
    if (cwd_it == cwd.end() || *cwd_it != *root_it) return parsed;
  }
  for (; cwd_it != cwd.end(); ++cwd_it) {
    if (cwd_it->empty()) continue;
    auto element = detail::Utf8ToUtf16(cwd_it->string());
    if (!element) return ParsedPath{};
    parsed.elements.push_back(*element);
  }
  return parsed;
}

// The caller must hold state.lock. The result is a copy, so it stays valid after the lock is
// released.
ParsedPath CurrentDirectoryLocked(ResolverState& state) {
  if (!state.current_directory) state.current_directory = InitialCurrentDirectory(state.host_root);
  return *state.current_directory;
}

// Fills the caller's buffer with the Windows buffer protocol: the length without the
// terminator when it fits, else the size needed with it.
std::uint32_t CopyOut(const std::u16string& text, std::uint32_t buffer_length, char16_t* buffer) {
  // Example: for "C:\a" (4 units), a buffer_length of 4 returns 5 and writes nothing; 5 copies the
  // text and returns 4. A null buffer is a size query.
  if (buffer == nullptr || buffer_length <= text.size()) {
    return static_cast<std::uint32_t>(text.size() + 1);
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  return static_cast<std::uint32_t>(text.size());
}

// A null pointer becomes an empty string, which ParseWindowsPath rejects with
// ERROR_PATH_NOT_FOUND.
std::u16string NullTerminated(const char16_t* text) {
  return text == nullptr ? std::u16string() : std::u16string(text);
}

}  // namespace

// Forms are tried in this order: "\\?\" or "\\.\" prefixes, UNC "\\server\share", "X:", a leading
// separator, and finally relative paths. Each branch sets the root and the text still to fold, and
// relative forms first copy in the current directory's elements. On a folding error, `parsed` may
// already hold some elements.
Win32Error ParseWindowsPath(std::u16string_view path, ParsedPath& parsed) {
  parsed = ParsedPath{};
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (path.size() > kMaxPathLength) return ERROR_FILENAME_EXCED_RANGE;

  std::u16string_view rest;
  std::vector<std::u16string_view> base;  // elements that come from the current directory

  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == u'?' || path[2] == u'.') && IsSeparator(path[3])) {
    const bool device = path[2] == u'.';
    // Only "\\?\" sets the flag. The flag stops FoldElements from stripping trailing dots and
    // blanks, and FormatWindowsPath writes the prefix back for drive and host roots.
    parsed.long_path_prefix = !device;
    std::u16string_view after = path.substr(4);
    // "\\?\c:" and "\\?\c:\x" give root "C:". "\\?\C:x" fails the separator test and falls to the
    // last branch, which gives root "\\?\C:x".
    if (!device && after.size() >= 2 && IsDriveLetter(after[0]) && after[1] == u':' &&
        (after.size() == 2 || IsSeparator(after[2]))) {
      parsed.root = UpperCase(after.substr(0, 2));
      rest = after.substr(2);
    } else if (!device && !after.empty() && IsSeparator(after[0])) {
      // An example is "\\?\\dir\f": the root stays empty (the host namespace) but the long-path
      // flag is kept.
      rest = after;  // "\\?\" in front of a host-rooted path
    } else {
      // The first element becomes the root, keeping the prefix and its case: "\\.\PIPE\x" gives
      // root "\\.\PIPE" and rest "\x". Lookups upper-case the root later.
      auto parts = SplitElements(after);
      if (parts.empty()) return ERROR_INVALID_NAME;
      const std::u16string prefix = device ? u"\\\\.\\" : u"\\\\?\\";
      std::size_t used = 1;
      // "\\?\UNC\srv\share\f" becomes root "\\srv\share" with the long-path flag cleared. With
      // fewer than three parts it fails with ERROR_BAD_PATHNAME.
      if (!device && detail::EqualsIgnoreCase(parts[0], u"UNC")) {
        if (parts.size() < 3) return ERROR_BAD_PATHNAME;
        parsed.root = u"\\\\" + std::u16string(parts[1]) + u"\\" + std::u16string(parts[2]);
        parsed.long_path_prefix = false;
        used = 3;
      } else {
        parsed.root = prefix + std::u16string(parts[0]);
      }
      const std::u16string_view last_used = parts[used - 1];
      // The parts are views into `after`, so pointer arithmetic finds where the last used part
      // ends. The rest starts right there, and its separators are dropped when it is split again.
      rest = after.substr(static_cast<std::size_t>(last_used.data() + last_used.size() - after.data()));
    }
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    auto parts = SplitElements(path.substr(2));
    // Both server and share are required, so "\\srv" alone fails with ERROR_BAD_PATHNAME.
    if (parts.size() < 2) return ERROR_BAD_PATHNAME;
    parsed.root = u"\\\\" + std::u16string(parts[0]) + u"\\" + std::u16string(parts[1]);
    rest = path.substr(static_cast<std::size_t>(parts[1].data() + parts[1].size() - path.data()));
  } else if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
    parsed.root = UpperCase(path.substr(0, 2));
    rest = path.substr(2);
    if (rest.empty() || !IsSeparator(rest[0])) {
      // "X:name" is relative to the current directory when that is on drive X.
      ResolverState& state = State();
      std::lock_guard guard(state.lock);
      ParsedPath current = CurrentDirectoryLocked(state);
      // If the current directory is on another root, "C:foo" starts at "C:\" instead. Example:
      // with current directory "D:\w", "c:foo" resolves to "C:\foo".
      if (current.root == parsed.root) parsed.elements = current.elements;
    }
  } else if (IsSeparator(path[0])) {
    // The root stays empty, so "\x" names x on the host namespace rather than on any drive.
    rest = path;
  } else {
    ResolverState& state = State();
    {
      // The lock covers only the copy. Folding runs unlocked, and ".." may climb back through the
      // copied elements.
      std::lock_guard guard(state.lock);
      ParsedPath current = CurrentDirectoryLocked(state);
      parsed.root = current.root;
      parsed.elements = current.elements;
    }
    rest = path;
  }
  // Elements are copied into strings, so nothing borrows `path` once this returns.
  return FoldElements(SplitElements(rest), parsed.long_path_prefix, parsed.elements);
}

// Examples: root "C:" with no elements gives "C:\"; an empty root with {a} gives "\a"; root
// "\\srv\share" with no elements gives "\\srv\share" with no trailing separator. With the
// long-path flag, "C:" and {a} give "\\?\C:\a".
std::u16string FormatWindowsPath(const ParsedPath& parsed) {
  std::u16string text;
  const bool drive = parsed.root.size() == 2 && parsed.root[1] == u':';
  if (parsed.long_path_prefix && (drive || parsed.root.empty())) text = u"\\\\?\\";
  text += parsed.root;
  if (parsed.elements.empty() && (drive || parsed.root.empty())) text += u'\\';
  for (const std::u16string& element : parsed.elements) {
    text += u'\\';
    text += element;
  }
  return text;
}

Win32Error ResolveNamespace(const ParsedPath& parsed, std::shared_ptr<FileNamespace>& owner) {
  ResolverState& state = State();
  // Each lookup takes the lock for itself, so AcquireMachine runs without it. That matters because
  // registering drives goes through RegisterNamespace, which takes the same non-recursive mutex.
  const auto lookup = [&] {
    std::lock_guard guard(state.lock);
    auto it = state.namespaces.find(UpperCase(parsed.root));
    if (it == state.namespaces.end()) return false;
    owner = it->second;
    return true;
  };
  if (lookup()) return ERROR_SUCCESS;
  // Drives and devices of the simulated machine are registered when the machine is loaded,
  // which happens on first use: a file call may be that first use.
  if (sim::AcquireMachine() && lookup()) return ERROR_SUCCESS;
  // On failure `owner` is always cleared, so a namespace left over from a previous call is never
  // handed back.
  owner.reset();
  // The error depends on the kind of root: a drive gives ERROR_PATH_NOT_FOUND, a device or "\\?\"
  // root gives ERROR_FILE_NOT_FOUND, and a UNC root gives ERROR_BAD_NETPATH.
  if (parsed.root.size() == 2 && parsed.root[1] == u':') return ERROR_PATH_NOT_FOUND;
  if (parsed.root.rfind(u"\\\\.\\", 0) == 0 || parsed.root.rfind(u"\\\\?\\", 0) == 0)
    return ERROR_FILE_NOT_FOUND;
  return ERROR_BAD_NETPATH;
}

Win32Error ResolvePath(std::u16string_view path, ResolvedPath& resolved) {
  if (Win32Error error = ParseWindowsPath(path, resolved.parsed); error != ERROR_SUCCESS)
    return error;
  return ResolveNamespace(resolved.parsed, resolved.owner);
}

// Keys are upper-cased, so registering "c:" replaces "C:". A null owner removes the entry instead
// of storing it.
void RegisterNamespace(std::u16string_view root, std::shared_ptr<FileNamespace> owner) {
  ResolverState& state = State();
  std::lock_guard guard(state.lock);
  if (owner) {
    state.namespaces[UpperCase(root)] = std::move(owner);
  } else {
    state.namespaces.erase(UpperCase(root));
  }
}

bool SetHostRoot(const std::string& host_path) {
  std::error_code error;
  if (host_path.empty() || host_path[0] != '/') return false;
  // Canonicalising resolves symlinks and fails for paths that do not exist. A relative path or a
  // non-directory leaves the state unchanged and returns false.
  const std::filesystem::path canonical = std::filesystem::canonical(host_path, error);
  if (error || !std::filesystem::is_directory(canonical, error)) return false;
  ResolverState& state = State();
  std::lock_guard guard(state.lock);
  state.host_root = canonical.string();
  // Callers that already hold the previous host namespace keep that shared_ptr. Only later lookups
  // see the new one.
  state.namespaces[u""] = detail::CreateHostNamespace(state.host_root);
  // The current directory goes back to the new host root instead of being recomputed from the
  // working directory.
  state.current_directory = ParsedPath{};
  return true;
}

std::string GetHostRoot() {
  ResolverState& state = State();
  std::lock_guard guard(state.lock);
  return state.host_root;
}

std::optional<std::u16string> HostPathToWindowsPath(const std::string& host_path) {
  // Lexical normalising folds "." and ".." without touching the disk. The path must then start
  // with every component of the host root.
  const std::filesystem::path path = std::filesystem::path(host_path).lexically_normal();
  const std::filesystem::path root(GetHostRoot());
  if (!path.is_absolute()) return std::nullopt;
  ParsedPath parsed;
  auto path_it = path.begin();
  for (auto root_it = root.begin(); root_it != root.end(); ++root_it) {
    if (root_it->empty()) continue;
    if (path_it == path.end() || *path_it != *root_it) return std::nullopt;
    ++path_it;
  }
  for (; path_it != path.end(); ++path_it) {
    // The root-directory component and the empty one left by a trailing slash are skipped.
    // Example: with root "/srv/win", "/srv/win/a/b/" gives "\a\b", and the root itself gives "\".
    if (path_it->empty() || *path_it == "/") continue;
    auto element = detail::Utf8ToUtf16(path_it->string());
    if (!element) return std::nullopt;
    parsed.elements.push_back(*element);
  }
  return FormatWindowsPath(parsed);
}

std::uint32_t GetCurrentDirectoryW(std::uint32_t buffer_length, char16_t* buffer) {
  ResolverState& state = State();
  std::u16string text;
  {
    std::lock_guard guard(state.lock);
    // Only the formatting happens under the lock. Copying into the caller's buffer happens after
    // it is released.
    text = FormatWindowsPath(CurrentDirectoryLocked(state));
  }
  return CopyOut(text, buffer_length, buffer);
}

bool SetCurrentDirectoryW(const char16_t* path) {
  ResolvedPath resolved;
  if (Win32Error error = ResolvePath(NullTerminated(path), resolved); error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  std::uint32_t attributes = 0;
  // The resolved namespace must confirm that the path exists and is a directory before anything is
  // stored. Errors from GetAttributes are passed on as the last error.
  if (Win32Error error = resolved.owner->GetAttributes(resolved.parsed.elements, attributes);
      error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  if ((attributes & 0x10u) == 0) {  // FILE_ATTRIBUTE_DIRECTORY
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // The flag is dropped so that GetCurrentDirectoryW never reports the "\\?\" form.
  resolved.parsed.long_path_prefix = false;
  ResolverState& state = State();
  std::lock_guard guard(state.lock);
  state.current_directory = resolved.parsed;
  return true;
}

// The path is parsed and formatted without looking up any namespace, so it never checks whether
// the file exists. Relative names are resolved against the current directory.
std::uint32_t GetFullPathNameW(const char16_t* file_name, std::uint32_t buffer_length,
                               char16_t* buffer, char16_t** file_part) {
  ParsedPath parsed;
  const std::u16string name = NullTerminated(file_name);
  if (Win32Error error = ParseWindowsPath(name, parsed); error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  std::u16string text = FormatWindowsPath(parsed);
  // A trailing separator in the input is kept, so "C:\a\" stays "C:\a\" even though folding
  // dropped it.
  if (!name.empty() && IsSeparator(name.back()) && text.back() != u'\\') text += u'\\';
  const std::uint32_t result = CopyOut(text, buffer_length, buffer);
  if (file_part != nullptr) {
    *file_part = nullptr;
    // `file_part` is set only when the text was fully copied and ends in a name. For
    // "C:\dir\f.txt" it points at "f.txt" inside the caller's buffer.
    if (result == text.size() && !parsed.elements.empty() && text.back() != u'\\')
      *file_part = buffer + (text.size() - parsed.elements.back().size());
  }
  return result;
}

}  // namespace platform
