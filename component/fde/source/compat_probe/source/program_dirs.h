#pragma once
// The folders the program works in: its own folder, made the current directory so that the
// log, the state file and the report are addressed by bare names, and ProgramData, under
// which the pre-check keeps its data folder.

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

// The executable's folder without a trailing separator, except for a drive's root, which
// keeps it ("E:\prog.exe" gives "E:\").
ulo::ResultCode GetExecutableFileDir(ulo::types::wstring_t& folder);
ulo::ResultCode ChangeCurentDirectoryToExeFileDirectory();

// The known folder ProgramData.
ulo::ResultCode GetProgramDataDir(ulo::types::wstring_t& folder);

// The folder part of an executable path as GetExecutableFileDir takes it.
ulo::types::wstring_t ExecutableFolderOf(const ulo::types::wstring_t& executable_path);
