#pragma once
// The pre-check's data folder as the state file remembers it. The folder is always the one
// under ProgramData and the cleanup removes it with everything in it, so a path read back
// from the state file is trusted only when it names that very folder.

#include "component/ulo/types/string.h"

// Whether `stored` names the folder `expected`: both must be full drive paths ("X:\..."),
// compared after '/' is taken as '\', doubled and trailing separators are dropped, and
// without regard to case. A path with a "." or ".." element, a device, UNC or relative form
// never matches, whatever folder it would resolve to.
bool NamesDataFolder(const ulo::types::wstring_t& stored, const ulo::types::wstring_t& expected);
