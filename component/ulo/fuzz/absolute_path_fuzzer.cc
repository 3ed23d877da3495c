// Arbitrary UTF-16 paths (little-endian units) through ulo::filesystem::Absolute against a
// current directory inside a temporary host root. Besides sanitizer reports, a finding is
// an answer that is not absolute, or one that keeps a "." or ".." element.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "component/ulo/system/file/filesystem.h"
#include "platform/path_resolver.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A current directory a few levels deep, so that ".." has something to climb.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "absolute_path_fuzzer";
  std::filesystem::create_directories(root / "one" / "two");
  if (!platform::SetHostRoot(root.string())) std::abort();
  if (!platform::SetCurrentDirectoryW(u"\\one\\two")) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ulo::types::wstring_t path;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    path.append(&unit, 1);
  }
  ulo::types::wstring_t absolute;
  if (ulo::filesystem::Absolute(path, absolute) < 0) return 0;
  Check(absolute.size() >= 2 && IsSeparator(absolute.data()[0]) && IsSeparator(absolute.data()[1]));
  if (path.size() >= 2 && IsSeparator(path.data()[0]) && IsSeparator(path.data()[1])) return 0;
  // Below the "\\?\" prefix the form is lexically normal: no "." or ".." element is left.
  const std::u16string text(absolute.data(), absolute.size());
  Check(text.rfind(u"\\\\?\\", 0) == 0);
  std::size_t start = 4;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::u16string element = text.substr(start, end - start);
    Check(element != u"." && element != u"..");
    start = end + 1;
  }
  return 0;
}
