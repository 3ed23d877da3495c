/*
 * FindFirstFileW splits a search path into a folder and a final pattern, lists the folder through
 * its namespace and keeps the names that match the pattern. It returns the first match and stores
 * the rest in a FindSearch registered as a handle. FindNextFileW hands out the remaining entries
 * in order under the search's lock, and FindClose checks that the handle is a search before
 * closing it. The listing is taken once, so later changes to the folder are not seen.
 */
#include "platform/find.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel_object.h"
#include "platform/path_resolver.h"
#include "src/text_conversion.h"

namespace platform {
namespace {

// next is the index of the entry the next FindNextFileW returns.
class FindSearch final : public KernelObject {
 public:
  explicit FindSearch(std::vector<DirectoryEntry> found) : entries(std::move(found)) {}
  std::mutex lock;
  std::vector<DirectoryEntry> entries;
  std::size_t next = 0;
};

// '*' any run, '?' one unit, without case; "*.*" matches names without a dot as well,
// as Windows does.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  // "*" and "*.*" match every name, including names without a dot.
  if (pattern == u"*.*" || pattern == u"*") return true;
  // Backtracking matcher: star remembers the last '*' seen, and resume is the name position where
  // that star's run currently ends.
  std::size_t p = 0, n = 0, star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' ||
                               detail::AsciiUpper(pattern[p]) == detail::AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

void Fill(const DirectoryEntry& entry, WIN32_FIND_DATAW& data) {
  // Zeroing the struct first leaves cFileName null-terminated.
  data = WIN32_FIND_DATAW{};
  data.dwFileAttributes = entry.attributes;
  data.ftCreationTime = entry.creation_time;
  data.ftLastAccessTime = entry.last_access_time;
  data.ftLastWriteTime = entry.last_write_time;
  data.nFileSizeHigh = static_cast<std::uint32_t>(entry.size >> 32);
  data.nFileSizeLow = static_cast<std::uint32_t>(entry.size);
  // Names longer than 259 units are cut off.
  const std::size_t length = std::min<std::size_t>(entry.name.size(), 259);
  entry.name.copy(data.cFileName, length);
}

}  // namespace

HANDLE FindFirstFileW(const char16_t* file_name, WIN32_FIND_DATAW* find_data) {
  if (file_name == nullptr || find_data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The last element is the pattern; the rest names the folder.
  const std::u16string text(file_name);
  // Either separator counts.
  const std::size_t split = text.find_last_of(u"\\/");
  std::u16string pattern = split == std::u16string::npos ? text : text.substr(split + 1);
  // With no separator, the current folder "." is searched. Otherwise the folder keeps its trailing
  // separator: "C:\dir\*.txt" gives folder "C:\dir\" and pattern "*.txt".
  std::u16string folder = split == std::u16string::npos ? u"." : text.substr(0, split + 1);
  // A path ending in a separator has an empty pattern and finds nothing.
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ResolvedPath resolved;
  if (Win32Error error = ResolvePath(folder, resolved); error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<DirectoryEntry> listing;
  if (Win32Error error = resolved.owner->ListDirectory(resolved.parsed.elements, listing);
      error != ERROR_SUCCESS) {
    // A folder that is there but is not one, or is gone: the search path is wrong.
    SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND
                                                                            : error);
    return INVALID_HANDLE_VALUE;
  }
  // Matching entries are moved out of the listing.
  std::vector<DirectoryEntry> matching;
  for (DirectoryEntry& entry : listing)
    if (Matches(pattern, entry.name)) matching.push_back(std::move(entry));
  if (matching.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Fill(matching.front(), *find_data);
  auto search = std::make_shared<FindSearch>(std::move(matching));
  // The first match was already returned, so the next call starts at index 1.
  search->next = 1;
  HANDLE handle = InsertObject(search);
  if (handle == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE FindFirstFileExW(const char16_t* file_name, FINDEX_INFO_LEVELS info_level,
                        void* find_data, FINDEX_SEARCH_OPS search_op, void* search_filter,
                        std::uint32_t /*additional_flags*/) {
  // Only levels up to FindExInfoBasic are allowed, and both are filled the same way; additional
  // flags are ignored.
  if (info_level > FindExInfoBasic || search_op != FindExSearchNameMatch ||
      search_filter != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return FindFirstFileW(file_name, static_cast<WIN32_FIND_DATAW*>(find_data));
}

bool FindNextFileW(HANDLE find_file, WIN32_FIND_DATAW* find_data) {
  auto search = LookupObjectAs<FindSearch>(find_file);
  if (!search) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (find_data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard guard(search->lock);
  // Once the entries are used up, every further call fails with ERROR_NO_MORE_FILES.
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  Fill(search->entries[search->next++], *find_data);
  return true;
}

bool FindClose(HANDLE find_file) {
  // Refuses handles that are not searches, so FindClose cannot close other kinds of objects.
  if (!LookupObjectAs<FindSearch>(find_file)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(find_file);
}

}  // namespace platform
