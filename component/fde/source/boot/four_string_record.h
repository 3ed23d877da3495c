#pragma once
// The crypto-module path list the application sets up once when it creates the subsystems
// and hands, unchanged, to every deployment and update of the pre-boot environment. The
// paths are relative to the program's folder, which is the current directory.

#include "component/ulo/types/string.h"

struct FourStringRecord {
  ulo::types::wstring_t userModeModule32;  // "aes256\tesvor.dll"
  ulo::types::wstring_t userModeModule64;  // "aes256\x64\tesvor.dll"
  ulo::types::wstring_t secondModule32;    // "aes256\mildane.dll"
  ulo::types::wstring_t secondModule64;    // "aes256\x64\mildane.dll"
};
