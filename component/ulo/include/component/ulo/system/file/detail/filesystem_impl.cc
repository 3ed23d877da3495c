/*
 * Handles UTF-16 Windows paths: finding the root, lexical normalisation, absolute forms with the
 * long-path prefix, attribute queries and recursive removal. RemoveAll makes the path absolute and
 * removes a reparse point by itself. Otherwise TreeRemoval walks the tree with a stack of
 * DirectorySearch objects, one per open directory, removing files and links as it meets them and
 * each directory once its search ends. RemoveAll removes the root last. Win32 errors become result
 * codes through LastErrorCode.
 */
#include "component/ulo/system/file/detail/filesystem_impl.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "component/ulo/exception/exception.h"
#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/system/file/filesystem.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/find.h"
#include "platform/path_resolver.h"

namespace ulo::filesystem {
namespace {

using types::wstring_t;

constexpr const char* kSourceFile = "component\\ulo\\include\\component\\ulo\\system\\file\\detail/filesystem_impl";
constexpr std::int32_t kCurrentDirectoryLine = 233;
constexpr std::uint32_t kCurrentDirectoryFirstSize = 260;
// How many times the current directory is read before giving up when it keeps outgrowing the
// buffer.
constexpr int kCurrentDirectoryCalls = 5;
// Below this length a rooted path needs no long-path prefix for a directory search.
constexpr std::uint32_t kShortPathLimit = 247;

constexpr char16_t kLongPathPrefix[] = u"\\\\?\\";

// Must run right after the failing platform call, before anything else can change the last error.
ResultCode LastErrorCode() noexcept { return ResultFromWin32Error(platform::GetLastError()); }

bool StartsWithTwoSeparators(const wstring_t& path) noexcept {
  return path.size() >= 2 && detail::IsSeparator(path[0]) && detail::IsSeparator(path[1]);
}

bool EndsWithSeparator(const wstring_t& path) noexcept {
  return !path.empty() && detail::IsSeparator(path[path.size() - 1]);
}

bool IsDriveLetter(char16_t unit) noexcept {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

char16_t AsciiUpper(char16_t unit) noexcept {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

// Returns path.size() when no separator follows, which callers treat as the end of the last
// element.
std::size_t NextSeparator(const wstring_t& path, std::size_t from) noexcept {
  for (std::size_t i = from; i < path.size(); ++i) {
    if (detail::IsSeparator(path[i])) return i;
  }
  return path.size();
}

// Length of the part that normalisation leaves alone.
std::size_t RootLength(const wstring_t& path) noexcept {
  // Examples: \\server\share\a keeps \\server, \\?\UNC\srv\x keeps \\?\UNC\srv, C:\a and C:a keep
  // C:, and a\b keeps nothing.
  const std::size_t n = path.size();
  if (StartsWithTwoSeparators(path)) {
    if (!detail::IsDevicePrefixed(path)) return NextSeparator(path, 2);  // "\\server"
    if (n >= 6 && IsDriveLetter(path[4]) && path[5] == u':') return 6;  // "\\?\C:"
    // "\\?\" followed by a separator names the root of the host namespace ("\\?\\a"); the
    // separator belongs to the rest, so ".." can never climb over it.
    if (n > 4 && detail::IsSeparator(path[4])) return 4;
    if (n >= 8 && AsciiUpper(path[4]) == u'U' && AsciiUpper(path[5]) == u'N' &&
        AsciiUpper(path[6]) == u'C' && detail::IsSeparator(path[7]))
      return NextSeparator(path, 8);  // "\\?\UNC\server"
    return NextSeparator(path, 4);    // "\\?\Volume{...}", "\\.\PhysicalDrive0"
  }
  if (n >= 2 && path[1] == u':' && IsDriveLetter(path[0])) return 2;  // "C:"
  return 0;
}

// One directory search of the tree walk; closes its find handle when it goes.
class DirectorySearch {
 public:
  DirectorySearch() = default;
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;
  ~DirectorySearch() { Close(); }

  // Paths starting with two separators, and rooted paths shorter than kShortPathLimit, are
  // searched as given; all others are made full and prefixed.
  ResultCode Open(const wstring_t& directory) {
    wstring_t used;
    if (StartsWithTwoSeparators(directory) ||
        (detail::HasRoot(directory) && directory.size() < kShortPathLimit)) {
      used = directory;
    } else {
      // The first call passes no buffer and gets back the size needed, terminator included.
      const std::uint32_t needed = platform::GetFullPathNameW(directory.c_str(), 0, nullptr, nullptr);
      if (needed == 0) return LastErrorCode();
      std::vector<char16_t> buffer(needed);
      const std::uint32_t written =
          platform::GetFullPathNameW(directory.c_str(), needed, buffer.data(), nullptr);
      // The path grew between the two calls: give up rather than search a cut path.
      if (written == 0 || written > needed - 1) return result::kUnspecifiedError;
      wstring_t full(buffer.data(), written);
      if (!StartsWithTwoSeparators(full)) used.assign(kLongPathPrefix);
      used.append(full);
    }
    wstring_t pattern = used;
    pattern.append(!used.empty() && used[used.size() - 1] == u'\\' ? u"*" : u"\\*");
    // Reopening closes the previous search first so its handle is not lost.
    Close();
    find_ = platform::FindFirstFileExW(pattern.c_str(), platform::FindExInfoStandard, &data_,
                                       platform::FindExSearchNameMatch, nullptr, 0);
    if (find_ == platform::INVALID_HANDLE_VALUE) return LastErrorCode();
    // Set only on success, so path() always names the directory whose entry data_ holds.
    path_ = std::move(used);
    return 0;
  }

  // True with the next entry; false at the end (ERROR_NO_MORE_FILES) or on another error,
  // told apart by `end`.
  bool Next(bool& end) noexcept {
    // Open already loaded the first entry into data_; Next moves past it.
    if (platform::FindNextFileW(find_, &data_)) return true;
    end = platform::GetLastError() == platform::ERROR_NO_MORE_FILES;
    return false;
  }

  void Close() noexcept {
    if (find_ != platform::INVALID_HANDLE_VALUE) platform::FindClose(find_);
    find_ = platform::INVALID_HANDLE_VALUE;
  }

  const wstring_t& path() const noexcept { return path_; }
  const platform::WIN32_FIND_DATAW& entry() const noexcept { return data_; }

  wstring_t EntryPath() const {
    wstring_t full = path_;
    Append(full, wstring_t(data_.cFileName));
    return full;
  }

  bool EntryIsEnterableDirectory() const noexcept {
    const std::uint32_t attributes = data_.dwFileAttributes;
    // Reparse points are never entered, so the walk stays inside the tree it started in; entering
    // . or .. would loop.
    if ((attributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    if ((attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    const char16_t* name = data_.cFileName;
    const bool dot = name[0] == u'.' && name[1] == 0;
    const bool dot_dot = name[0] == u'.' && name[1] == u'.' && name[2] == 0;
    return !dot && !dot_dot;
  }

 private:
  wstring_t path_;
  platform::HANDLE find_ = platform::INVALID_HANDLE_VALUE;
  platform::WIN32_FIND_DATAW data_;
};

ResultCode RemoveEntry(const wstring_t& path, std::uint32_t attributes) noexcept {
  // The directory bit picks the call, so a directory link is removed as a directory.
  return (attributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectory(path) : RemoveFile(path);
}

class TreeRemoval {
 public:
  // Removes what lies below `root`, never following a reparse point; failures of single
  // entries are ignored, so the caller's final removal of the root tells what stayed.
  ResultCode RemoveContents(const wstring_t& root) {
    // Each level of the tree owns one open search, and the stack holds them from the root down.
    auto first = std::make_unique<DirectorySearch>();
    if (const ResultCode rc = first->Open(root); rc < 0) return rc;
    stack_.push_back(std::move(first));
    // count_ tracks the depth so Advance can tell when the root's own search ends.
    count_ = 1;
    Descend();
    while (!stack_.empty()) {
      RemoveTopEntry();
      Advance();
    }
    return 0;
  }

 private:
  // Enters directories as long as the current entry of the top search is one.
  void Descend() {
    // Stops at a directory that cannot be opened; it stays the top entry and, not being a file, is
    // left in place.
    while (stack_.back()->EntryIsEnterableDirectory()) {
      auto child = std::make_unique<DirectorySearch>();
      if (child->Open(stack_.back()->EntryPath()) < 0) return;
      stack_.push_back(std::move(child));
      ++count_;
    }
  }

  void RemoveTopEntry() {
    // Plain directories are skipped here; each is removed when its own search finishes in Advance.
    const DirectorySearch& top = *stack_.back();
    const std::uint32_t attributes = top.entry().dwFileAttributes;
    if ((attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      RemoveEntry(top.EntryPath(), attributes);
    } else if ((attributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0) {
      RemoveFile(top.EntryPath());
    }
  }

  // Moves to the next entry, leaving finished directories (and removing them on the way
  // up); an unexpected search error ends the walk.
  void Advance() {
    while (!stack_.empty()) {
      bool end = false;
      if (stack_.back()->Next(end)) {
        Descend();
        return;
      }
      if (!end) {
        // Dropping every search ends the walk; the caller's removal of the root then reports what
        // remains.
        stack_.clear();
        return;
      }
      // Copied before pop_back destroys the search, so its handle is closed before the directory
      // is removed.
      const wstring_t finished = stack_.back()->path();
      stack_.pop_back();
      --count_;
      // Once the root's search ends, every level is done; the root itself is left for RemoveAll.
      if (count_ == 0) return;
      RemoveDirectory(finished);
    }
  }

  std::deque<std::unique_ptr<DirectorySearch>> stack_;
  std::uint32_t count_ = 0;
};

}  // namespace

namespace detail {

bool HasRoot(const wstring_t& path) noexcept {
  if (StartsWithTwoSeparators(path)) return true;
  return path.size() >= 3 && path[1] == u':' && IsSeparator(path[2]);
}

bool IsDevicePrefixed(const wstring_t& path) noexcept {
  return path.size() > 3 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
         (path[2] == u'?' || path[2] == u'.') && IsSeparator(path[3]);
}

wstring_t LexicallyNormal(const wstring_t& path) {
  const std::size_t root_length = RootLength(path);
  const std::size_t n = path.size();
  // True for C:\a or \\?\C:\a and false for C:a; it decides whether surplus .. elements are
  // dropped or kept.
  const bool rest_is_rooted = root_length < n && IsSeparator(path[root_length]);

  struct Element {
    std::size_t start;
    std::size_t length;
  };
  std::vector<Element> elements;
  // Doubled separators produce empty elements, which are skipped.
  for (std::size_t i = root_length; i < n;) {
    const std::size_t end = NextSeparator(path, i);
    if (end > i) elements.push_back({i, end - i});
    i = end + 1;
  }
  auto is = [&](const Element& e, const char16_t* text, std::size_t length) {
    if (e.length != length) return false;
    for (std::size_t k = 0; k < length; ++k) {
      if (path[e.start + k] != text[k]) return false;
    }
    return true;
  };

  // Walking backwards lets each .. cancel the nearest real element to its left. Example:
  // C:\a\b\..\c gives kept {c, a} and the output C:\a\c.
  std::vector<Element> kept;  // last element first
  std::size_t pending = 0;
  for (std::size_t i = elements.size(); i-- > 0;) {
    const Element& e = elements[i];
    // A relative path keeps its leading "." ("." alone stays a path); behind a root it
    // names nothing, and the long-path prefix passes it to the file system unfolded.
    if ((i != 0 || root_length != 0 || rest_is_rooted) && is(e, u".", 1)) continue;
    if (is(e, u"..", 2)) {
      ++pending;
      continue;
    }
    // Each pending .. consumes one element to its left.
    if (pending > 0) {
      --pending;
      continue;
    }
    kept.push_back(e);
  }

  wstring_t out(path.data(), root_length);
  bool need_separator = false;
  // Surplus .. behind a root are dropped, so C:\..\a gives C:\a; on a relative path they are kept,
  // so ..\..\a stays as it is.
  if (rest_is_rooted) {
    out.append(u"\\");
  } else {
    for (; pending > 0; --pending) {
      if (need_separator) out.append(u"\\");
      out.append(u"..");
      need_separator = true;
    }
  }
  for (std::size_t i = kept.size(); i-- > 0;) {
    if (need_separator) out.append(u"\\");
    out.append(path.data() + kept[i].start, kept[i].length);
    need_separator = true;
  }
  // An empty result, for example from a\.., becomes a single dot.
  if (out.empty()) out.append(u".");
  return out;
}

}  // namespace detail

ResultCode GetAttributes(const wstring_t& path, std::uint32_t& attributes) noexcept {
  const std::uint32_t found = platform::GetFileAttributesW(path.c_str());
  if (found == platform::INVALID_FILE_ATTRIBUTES) return LastErrorCode();
  attributes = found;
  return 0;
}

ResultCode Exists(const wstring_t& path) noexcept {
  std::uint32_t attributes = 0;
  const ResultCode rc = GetAttributes(path, attributes);
  // A missing file, or a missing directory on its path, gives kFalse; a present one gives 0; any
  // other error passes through.
  if (rc == result::kFileNotFound || rc == result::kPathNotFound) return result::kFalse;
  return rc;
}

ResultCode RemoveFile(const wstring_t& path) noexcept {
  return platform::DeleteFileW(path.c_str()) ? 0 : LastErrorCode();
}

ResultCode RemoveDirectory(const wstring_t& path) noexcept {
  return platform::RemoveDirectoryW(path.c_str()) ? 0 : LastErrorCode();
}

void Append(wstring_t& left, const wstring_t& right) {
  if (right.empty()) return;
  if (!left.empty() && !EndsWithSeparator(left)) left.append(u"\\");
  left.append(right);
}

namespace {

ResultCode ReadCurrentDirectory(wstring_t& out) noexcept {
  std::vector<char16_t> buffer;
  std::uint32_t size = kCurrentDirectoryFirstSize;
  for (int call = 0; call < kCurrentDirectoryCalls; ++call) {
    try {
      buffer.resize(size);
    } catch (const std::bad_alloc&) {
      return result::kOutOfMemory;
    } catch (...) {
      return result::kUnspecifiedError;
    }
    // A length below the buffer size is the path that was written; otherwise it is the size
    // needed, terminator included, and the read is retried with it.
    const std::uint32_t length = platform::GetCurrentDirectoryW(size, buffer.data());
    if (length == 0) return LastErrorCode();
    if (length < size) {
      try {
        out.assign(buffer.data(), length);
      } catch (...) {
        return result::kOutOfMemory;
      }
      return 0;
    }
    size = length;
  }
  // The directory kept growing through every call: an absolute form built without it
  // would name the wrong place, so this is a failure, not an empty answer.
  return result::kUnspecifiedError;
}

}  // namespace

ResultCode GetCurrentDirectory(wstring_t& out) {
  const ResultCode rc = ReadCurrentDirectory(out);
  // Only failures throw; any other code is passed through.
  if (rc < 0) throw ResultCodeException(rc, kSourceFile, kCurrentDirectoryLine);
  return rc;
}

ResultCode Absolute(const wstring_t& path, wstring_t& out) noexcept {
  try {
    if (detail::HasRoot(path)) {
      // Paths with two leading separators are returned unchanged, without normalisation.
      if (StartsWithTwoSeparators(path)) {
        out = path;
        return 0;
      }
      // Drive-rooted paths get the long-path prefix and are normalised with it: C:\a\..\b becomes
      // \\?\C:\b.
      wstring_t prefixed(kLongPathPrefix);
      prefixed.append(path);
      out = detail::LexicallyNormal(prefixed);
      return 0;
    }
    wstring_t current;
    // Throws on failure; the catch below returns its code.
    GetCurrentDirectory(current);
    wstring_t full;
    // A current directory already in device form is not prefixed a second time.
    if (!detail::IsDevicePrefixed(current)) full.assign(kLongPathPrefix);
    full.append(current);
    Append(full, path);
    out = detail::LexicallyNormal(full);
    return 0;
  } catch (const ResultCodeException& e) {
    return exception::GetResultCode(e);
  } catch (...) {
    return result::kOutOfMemory;
  }
}

ResultCode RemoveAll(const wstring_t& path) noexcept {
  // An empty path would resolve to the current directory, so it is refused.
  if (path.empty()) return result::kInvalidArgument;
  try {
    wstring_t absolute;
    if (const ResultCode rc = Absolute(path, absolute); rc < 0) return rc;

    std::uint32_t attributes = 0;
    // If the attribute query fails, control falls through to the tree walk, whose first open
    // reports the error.
    if (GetAttributes(absolute, attributes) == 0 &&
        (attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A junction or link goes itself; what it points at is never entered.
      if (const ResultCode rc = GetAttributes(absolute, attributes); rc < 0) return rc;
      if ((attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) == 0) return result::kInvalidType;
      return RemoveEntry(absolute, attributes);
    }

    // Only the contents are removed here; the root goes last, and a failure to remove it shows
    // that something stayed.
    TreeRemoval removal;
    if (const ResultCode rc = removal.RemoveContents(absolute); rc < 0) return rc;
    return RemoveDirectory(absolute);
  } catch (...) {
    return result::kOutOfMemory;
  }
}

}  // namespace ulo::filesystem
