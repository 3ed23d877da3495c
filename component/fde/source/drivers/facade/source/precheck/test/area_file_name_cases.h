#pragma once
// The file names every reader of "areas_info.json" is held to, as they stand in the JSON
// text of a list in the data folder "C:\ProgramData\Precheck", and texts no reader takes for
// a list: the stream's reader and the recovery of an interrupted deployment run the same rows.

#include <string>

namespace fde::drivers::testing {

inline std::string OneAreaList(const std::string& jsonName) {
  return "{\"entry\": {\"area\": {\"location\": {\"offset\": \"0\", \"length\": \"512\"}, \"type\": \"1\", "
         "\"isReadOnly\": \"true\", \"shouldZeroOutOnRecovery\": \"true\"}, \"filename\": \"" +
         jsonName + "\"}}";
}

// Names a list may not route sector writes to: outside the data folder in any spelling, the
// list itself and its temporary in any case or by an 8.3 alias, the folder itself, and DOS
// devices, which Windows opens in any folder instead of a file.
inline const char* const kHostileAreaFileNames[] = {
    "C:\\\\Windows\\\\x.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\..\\\\x.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\..",
    "C:\\\\ProgramData\\\\Precheck\\\\sub\\\\x.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\",
    "C:\\\\ProgramData\\\\PrecheckX\\\\x.bin",
    "C:\\\\ProgramData\\\\Precheck/../x.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\../x.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\a/b.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\a\\/b.bin",
    "x.bin",
    "\\\\\\\\.\\\\PhysicalDrive0",
    "\\\\\\\\?\\\\C:\\\\ProgramData\\\\Precheck\\\\x.bin",
    "\\\\\\\\localhost\\\\C$\\\\ProgramData\\\\Precheck\\\\x.bin",
    "D:\\\\ProgramData\\\\Precheck\\\\x.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\x.bin:stream",
    "C:\\\\ProgramData\\\\Precheck\\\\areas_info.json",
    "c:\\\\programdata\\\\precheck\\\\AREAS_INFO.JSON",
    "C:\\\\ProgramData\\\\Precheck\\\\areas_info.json. .",
    "C:\\\\ProgramData\\\\Precheck\\\\areas_info.json.tmp",
    "C:\\\\ProgramData\\\\Precheck\\\\Areas_Info.Json.TMP",
    "C:\\\\ProgramData\\\\Precheck\\\\AREAS_~1.JSO",
    "C:\\\\ProgramData\\\\Precheck\\\\areas_~2.jso",
    "C:\\\\ProgramData\\\\Precheck\\\\QVFDE~1.BIN",
    "C:\\\\ProgramData\\\\Precheck\\\\...",
    "C:\\\\ProgramData\\\\Precheck\\\\ ",
    "C:\\\\ProgramData\\\\Precheck\\\\. .",
    "C:\\\\ProgramData\\\\Precheck\\\\CON",
    "C:\\\\ProgramData\\\\Precheck\\\\prn.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\Aux.bin. ",
    "C:\\\\ProgramData\\\\Precheck\\\\nul.txt",
    "C:\\\\ProgramData\\\\Precheck\\\\NUL .bin",
    "C:\\\\ProgramData\\\\Precheck\\\\COM1.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\com0",
    "C:\\\\ProgramData\\\\Precheck\\\\COM9.x.y",
    "C:\\\\ProgramData\\\\Precheck\\\\LPT1",
    "C:\\\\ProgramData\\\\Precheck\\\\lpt0.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\LPT9.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\COM\\u00B9.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\com\xB2",
    "C:\\\\ProgramData\\\\Precheck\\\\LPT\\u00B3.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\CONIN$",
    "C:\\\\ProgramData\\\\Precheck\\\\conout$.bin..",
    // Names Windows refuses in any folder: control and reserved characters, a leaf over 255.
    "C:\\\\ProgramData\\\\Precheck\\\\x\\u0001.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\x\\u001f.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\x.bin\\t",
    "C:\\\\ProgramData\\\\Precheck\\\\a<b.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\a>b.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\a\\\"b.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\a|b.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\a?b.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\a*b.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab.bin",
};

// Names that only look like the ones above: files of the data folder, taken.
inline const char* const kAreaFileNamesThatOnlyLookAlike[] = {
    "c:\\\\programdata\\\\precheck\\\\x.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\CONSOLE.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\COM10.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\NULL.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\LPT10.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\areas_info.json.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\x~.bin",
    "C:\\\\ProgramData\\\\Precheck\\\\x\\u007f.bin",
    // The longest leaf a folder holds: 255 characters, with or without trailing dots.
    "C:\\\\ProgramData\\\\Precheck\\\\"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789a.bin. .",
};

// Whole lists that are no object, as a damaged file may hold: none of them reads as a list.
inline const char* const kAreasListsThatAreNoObject[] = {"null", "0", "-1.5e3", "\"areas\"", "true", "[]"};

}  // namespace fde::drivers::testing
