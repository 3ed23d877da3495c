#pragma once
// The full path of the running program.

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

// GetModuleFileNameW of the program, growing the buffer (512 units, then doubled) while the
// path does not fit. Traces the path found.
ulo::ResultCode GetExecutableFilePath(ulo::types::wstring_t& path);
