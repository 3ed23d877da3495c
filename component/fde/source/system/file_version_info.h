#pragma once
// The version resource of a file: company, product, product version and description.

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"
#include "component/ulo/util/trace/itracer.h"

namespace fde::system {

// A value that the resource lacks reads "<not found>".
struct FileVersionInfo {
  ulo::types::wstring_t companyName;
  ulo::types::wstring_t productName;
  ulo::types::wstring_t productVersion;
  ulo::types::wstring_t fileDescription;
};

// `info` is written only when every step succeeded.
ulo::ResultCode ReadFileVersionInfo(ulo::ITracer* tracer, const char16_t* filePath, FileVersionInfo& info) noexcept;

// The text at `subBlock` of a version block, cut at its first NUL; "<not found>" when the
// block has no such value.
ulo::types::wstring_t QueryVersionString(const void* versionBlock, const char16_t* subBlock);

}  // namespace fde::system
