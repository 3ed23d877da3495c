#pragma once
// Which file names an "areas_info.json" may route sector I/O to. The files it names are
// opened read-write with the program's rights, so every reader of the list holds its names
// to the ones this program writes: files directly in the data folder, other than the list
// and its temporary.

#include <string_view>

namespace fde::drivers {

// The name the list is written under before it is moved over "areas_info.json".
inline constexpr const char16_t* kAreasInfoTemporarySuffix = u".tmp";

// Whether `fileName` is a file directly in `dataFolder` (letters compared without case, as
// the file system compares them) and neither "areas_info.json" nor its temporary. Windows
// must open the name as that file: a name it refuses outright ("a?b.bin", a control
// character, a leaf over 255 characters), takes for the folder itself ("..."), for a DOS
// device ("NUL.bin") or that may be an 8.3 alias of another file ("AREAS_~1.JSO") is refused.
bool IsAreaFileInDataFolder(std::u16string_view dataFolder, std::u16string_view fileName) noexcept;

}  // namespace fde::drivers
