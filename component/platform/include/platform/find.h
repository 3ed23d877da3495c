#pragma once
// Directory searches. A search lists every entry that matches the pattern of the last
// element ('*' and '?', compared without case), "." and ".." included where the
// directory has them; entries come in name order.

#include <cstdint>

#include "platform/file_namespace.h"
#include "platform/handle.h"

namespace platform {

struct WIN32_FIND_DATAW {
  std::uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  std::uint32_t nFileSizeHigh = 0;
  std::uint32_t nFileSizeLow = 0;
  std::uint32_t dwReserved0 = 0;
  std::uint32_t dwReserved1 = 0;
  char16_t cFileName[260] = {};
  char16_t cAlternateFileName[14] = {};
};

enum FINDEX_INFO_LEVELS : std::uint32_t { FindExInfoStandard = 0, FindExInfoBasic = 1 };
enum FINDEX_SEARCH_OPS : std::uint32_t { FindExSearchNameMatch = 0 };

// A missing folder fails with ERROR_PATH_NOT_FOUND, a folder without a match with
// ERROR_FILE_NOT_FOUND; both return INVALID_HANDLE_VALUE.
HANDLE FindFirstFileW(const char16_t* file_name, WIN32_FIND_DATAW* find_data);
HANDLE FindFirstFileExW(const char16_t* file_name, FINDEX_INFO_LEVELS info_level,
                        void* find_data, FINDEX_SEARCH_OPS search_op, void* search_filter,
                        std::uint32_t additional_flags);
// The end of the search is ERROR_NO_MORE_FILES.
bool FindNextFileW(HANDLE find_file, WIN32_FIND_DATAW* find_data);
bool FindClose(HANDLE find_file);

}  // namespace platform
