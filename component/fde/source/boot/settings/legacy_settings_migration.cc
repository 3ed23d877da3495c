/*
 * Rebuilds PbaSettings from the separate files of an older pre-boot volume and from one UTF-8
 * auto-logon file on the host. ReadVolumeFile reads any volume file whole into bytes. ReadTextFile
 * then either takes those bytes as UTF-16LE units or decodes a host file from strict UTF-8, and
 * ReadLine splits the result into lines. Each Migrate step reads its own files and writes straight
 * into the shared `settings` through the PbaSettings setters, so the on/off rules of the model
 * hold. MigrateSettingsFromLegacyFormat runs the steps in a fixed order and stops at the first
 * failure.
 */
#include "boot/settings/legacy_settings_migration.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boot/settings/legacy_settings_bin.h"
#include "boot/settings/utf16_text.h"
#include "component/ulo/io/file.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/text/code_point.h"
#include "component/ulo/util/little_endian.h"
#include "component/ulo/util/trace/operation.h"

namespace fde::boot {
namespace {

constexpr const char16_t* kSettingsBinPath = u"\\pba\\settings.bin";
constexpr const char16_t* kLastUserPath = u"\\pba\\last_usr.txt";
constexpr const char16_t* kLastDomainPath = u"\\pba\\last_dmn.txt";
constexpr const char16_t* kAutoLogonPath = u"\\pba\\autolgn.txt";
// The order matches the `targets` array in MigrateHelpMessages: logon, change, recovery, token.
constexpr const char16_t* kHelpPaths[4] = {u"\\pba\\help\\pwd_lgn.txt", u"\\pba\\help\\pwd_chng.txt",
                                           u"\\pba\\help\\pwd_rcv.txt", u"\\pba\\help\\tkn_lgn.txt"};
// Joined onto the host components folder by MigrateAutoLogonFromLegacyFormat.
constexpr const char16_t* kHostAutoLogonName = u"autolgn.txt";
// Host text files of this size or larger are refused, so the byte count always fits the 32-bit
// count given to each Read.
constexpr std::uint64_t kLargestHostText = 0xFFFFFFFFu;

using Text = std::u16string;

// Empties the string in place; used wherever a switch is turned off so its text is left empty.
void Empty(ulo_px::string16_t& text) noexcept { text.erase(0, text.size()); }

// The whole file of the volume as bytes.
// The texts of its failures differ between settings.bin and the text files.
struct VolumeFileTexts {
  // Prefix logged when the volume cannot open the file.
  const char* open_failed;
  // Whether the path is appended after `open_failed`.
  bool path_after_open_failed;
  // Prefix logged when the byte buffer cannot be allocated.
  const char* no_buffer;
  // Whether the requested size is appended after `no_buffer`.
  bool size_after_no_buffer;
};
constexpr VolumeFileTexts kSettingsBinTexts{"OpenFile failed ", true, "Failed to allocate buffer", false};
constexpr VolumeFileTexts kTextFileTexts{"OpenFile failed.", false, "Resize failed. Size: ", true};

// Opens the file read-only, takes its size, sizes `out` to match and reads it with one call at
// offset 0. Sizes above 32 bits are refused because Read takes a 32-bit count; exactly 0xFFFFFFFF
// bytes is still accepted here. On a failure after the resize, `out` may already be resized.
ulo::ResultCode ReadVolumeFile(const ulo::trace::Function& fn, vfs::IVolume& volume, const char16_t* path,
                               const VolumeFileTexts& texts, std::vector<std::uint8_t>& out) noexcept {
  std::shared_ptr<streams::IByteStream> file;
  if (const ulo::ResultCode rc = volume.OpenFileReadOnly(path, file); ulo::Failed(rc)) {
    auto line = fn.Fail(rc);
    line << texts.open_failed;
    if (texts.path_after_open_failed) line << path;
    return line;
  }
  const std::uint64_t size = file->GetSize();
  ULO_FAIL_IF(fn, size > 0xFFFFFFFFu, ulo::result::kBufferTooSmall) << "File too large";
  try {
    out.resize(static_cast<std::size_t>(size));
  } catch (...) {
    auto line = fn.Fail(ulo::result::kOutOfMemory);
    line << texts.no_buffer;
    if (texts.size_after_no_buffer) line << size;
    return line;
  }
  // An empty file gives an empty vector and skips Read, whose buffer pointer would then be the
  // data of an empty vector.
  if (size != 0) {
    ULO_RETURN_IF_FAILED(fn, file->Read(0, static_cast<std::uint32_t>(size), out.data()))
        << "Failed to read file " << path;
  }
  return ulo::result::kNoError;
}

// A UTF-16LE file of the volume, its bytes taken as units as they stand (a byte-order mark
// stays in the text).
ulo::ResultCode ReadTextFile(vfs::IVolume& volume, const char16_t* path, Text& out) noexcept {
  const ulo::trace::Function fn("fde::boot::`anonymous-namespace'::ReadTextFile");
  std::vector<std::uint8_t> bytes;
  if (const ulo::ResultCode rc = ReadVolumeFile(fn, volume, path, kTextFileTexts, bytes); ulo::Failed(rc)) {
    return rc;
  }
  // Each unit takes two bytes; a 5-byte file is refused rather than dropping its last byte.
  ULO_FAIL_IF(fn, bytes.size() % 2 != 0, ulo::result::kInvalidSize) << "Odd size of file " << path;
  try {
    // Each pair is read little-endian; for example, the bytes 41 00 42 00 0A 00 become the three
    // units "AB\n".
    Text text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<char16_t>(ulo::le::Read16(bytes.data() + 2 * i));
    }
    // Swapping in only the finished text leaves `out` untouched when allocation throws.
    out.swap(text);
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
  return ulo::result::kNoError;
}

// Strict UTF-8 to UTF-16: a malformed or cut sequence, an encoded surrogate or a value
// above U+10FFFF is 0x80000046.
ulo::ResultCode Utf8ToUtf16(const char* first, const char* last, Text& out) {
  // Built locally and swapped in at the end, so `out` keeps its old value on bad input.
  Text text;
  while (first < last) {
    std::uint32_t code_point = 0;
    if (ulo::Failed(ulo::text::DecodeUtf8CodePoint(first, last, code_point)) ||
        code_point > ulo::text::kMaxCodePoint || ulo::text::IsSurrogate(code_point)) {
      return ulo::result::kInvalidArgument;
    }
    // Above the basic plane a pair is written; for example, U+1F600 minus 0x10000 is 0xF600,
    // 0xF600 >> 10 is 0x3D giving 0xD83D, and 0xF600 & 0x3FF is 0x200 giving 0xDE00.
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(code_point));
    }
  }
  out.swap(text);
  return ulo::result::kNoError;
}

// A UTF-8 file of the host.
ulo::ResultCode ReadTextFile(const ulo::types::wstring_t& path, Text& out) noexcept {
  const ulo::trace::Function fn("fde::boot::`anonymous-namespace'::ReadTextFile");
  ulo::File file;  // closed in every case
  ULO_RETURN_IF_FAILED(fn, file.Create(path.c_str(), ulo::File::kRead, ulo::File::kOpenExisting))
      << "Could not open file " << path;
  std::uint64_t size = 0;
  ULO_RETURN_IF_FAILED(fn, file.GetSize(&size)) << "GetSize failed";
  // An empty host file yields an empty text without reading or decoding.
  if (size == 0) {
    out.clear();
    return ulo::result::kNoError;
  }
  ULO_FAIL_IF(fn, size >= kLargestHostText, ulo::result::kInvalidSize) << "File too large: " << size;
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (...) {
    return fn.Fail(ulo::result::kOutOfMemory) << "Resize failed. Size: " << size;
  }
  std::size_t done = 0;
  // Read may return fewer bytes than asked, so the loop goes on until the buffer is full.
  while (done < bytes.size()) {
    std::uint32_t count = 0;
    ULO_RETURN_IF_FAILED(fn, file.Read(bytes.data() + done, static_cast<std::uint32_t>(bytes.size() - done), &count))
        << "Failed to read file " << path;
    // A read of zero bytes before the end ends the loop with an error instead of spinning forever.
    ULO_FAIL_IF(fn, count == 0, ulo::result::kUnspecifiedError) << "Failed to read file " << path;
    done += count;
  }
  try {
    // Utf8ToUtf16 is not noexcept (push_back can throw), so the throw is turned into an
    // out-of-memory code here.
    return Utf8ToUtf16(bytes.data(), bytes.data() + bytes.size(), out);
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
}

// The line at `position` up to the first CR or LF; the position then moves past every CR
// and LF that follow, so blank lines are skipped. 0x80000044 at or past the end.
ulo::ResultCode ReadLine(const Text& text, std::size_t& position, Text& line) noexcept {
  if (position >= text.size()) return ulo::result::kBufferTooSmall;
  std::size_t end = position;
  while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
  try {
    // For "a\r\n\r\nb" at position 0, the line is "a" and the position moves to 5, the index of
    // 'b'.
    line.assign(text, position, end - position);
  } catch (...) {
    return ulo::result::kOutOfMemory;
  }
  while (end < text.size() && (text[end] == u'\r' || text[end] == u'\n')) ++end;
  position = end;
  return ulo::result::kNoError;
}

// Decodes "settings.bin" and copies its host name and input locales. SetInputLocales checks the
// locales, so locales that fail the check end the step after the host name has already been
// replaced.
ulo::ResultCode MigrateLayoutsAndHostName(vfs::IVolume& volume, PbaSettings& settings) noexcept {
  const ulo::trace::Function fn("fde::boot::`anonymous-namespace'::MigrateLayoutsAndHostName");
  std::vector<std::uint8_t> bytes;
  if (const ulo::ResultCode rc = ReadVolumeFile(fn, volume, kSettingsBinPath, kSettingsBinTexts, bytes);
      ulo::Failed(rc)) {
    return rc;
  }
  LegacySettings legacy;
  ULO_RETURN_IF_FAILED(fn, DecodeLegacySettings(bytes.data(), bytes.size(), legacy)) << "Failed to deserialize settings";
  ULO_RETURN_IF_FAILED(fn, AssignUtf16(settings.hostName, legacy.hostName.c_str(), legacy.hostName.size()))
      << "Failed to set host name";
  ULO_RETURN_IF_FAILED(fn, settings.SetInputLocales(legacy.inputLocales)) << "Failed to set input locales";
  return ulo::result::kNoError;
}

// Whether a file of the volume exists.
ulo::ResultCode Exists(const ulo::trace::Function& fn, vfs::IVolume& volume, const char16_t* path,
                       bool& exists) noexcept {
  // Only adds the path to the trace when the volume check fails; `exists` is set by the volume.
  ULO_RETURN_IF_FAILED(fn, volume.IsValidPath(path, exists)) << "IsValidPath failed. File name: " << path;
  return ulo::result::kNoError;
}

// An absent file turns user-name saving off, which also clears the name. An empty file means
// saving is on but no name was kept. Any other content becomes the saved name.
ulo::ResultCode MigrateUserName(vfs::IVolume& volume, PbaSettings& settings) noexcept {
  const ulo::trace::Function fn("fde::boot::`anonymous-namespace'::MigrateUserName");
  bool exists = false;
  if (const ulo::ResultCode rc = Exists(fn, volume, kLastUserPath, exists); ulo::Failed(rc)) return rc;
  if (!exists) {
    fn.Note() << "Last user name saving is disabled";
    settings.SetLastUserNameSavingEnabled(false);
    return ulo::result::kNoError;
  }
  Text name;
  ULO_RETURN_IF_FAILED(fn, ReadTextFile(volume, kLastUserPath, name)) << "ReadTextFile failed. File name: " << kLastUserPath;
  LastLogonSettings& last = settings.lastLogon;
  if (!name.empty()) {
    fn.Note() << "Last user name saving is enabled, name was \"" << name << "\"";
    ULO_RETURN_IF_FAILED(fn, AssignUtf16(last.userName, name.data(), name.size())) << "Not enough memory";
    last.userNameSavingEnabled = true;
    last.userNameSaved = true;
  } else {
    fn.Note() << "Last user name saving is enabled but name was not saved";
    last.userNameSavingEnabled = true;
    // Clearing the name keeps the rule that userNameSaved false means an empty userName.
    Empty(last.userName);
    last.userNameSaved = false;
  }
  return ulo::result::kNoError;
}

// An absent file clears the domain. A present file, even an empty one, sets domainSaved with its
// text as the domain.
ulo::ResultCode MigrateDomain(vfs::IVolume& volume, PbaSettings& settings) noexcept {
  const ulo::trace::Function fn("fde::boot::`anonymous-namespace'::MigrateDomain");
  bool exists = false;
  if (const ulo::ResultCode rc = Exists(fn, volume, kLastDomainPath, exists); ulo::Failed(rc)) return rc;
  LastLogonSettings& last = settings.lastLogon;
  if (!exists) {
    fn.Note() << "Last domain was not saved";
    Empty(last.domain);
    last.domainSaved = false;
    return ulo::result::kNoError;
  }
  Text domain;
  ULO_RETURN_IF_FAILED(fn, ReadTextFile(volume, kLastDomainPath, domain))
      << "ReadTextFile failed. File name: " << kLastDomainPath;
  fn.Note() << "Last domain was \"" << domain << "\"";
  ULO_RETURN_IF_FAILED(fn, AssignUtf16(last.domain, domain.data(), domain.size())) << "Not enough memory";
  last.domainSaved = true;
  return ulo::result::kNoError;
}

// All four files must exist and read; the settings' help texts change only when every one of them
// has been read and converted.
ulo::ResultCode MigrateHelpMessages(vfs::IVolume& volume, PbaSettings& settings) noexcept {
  const ulo::trace::Function fn("fde::boot::`anonymous-namespace'::MigrateHelpMessages");
  Text texts[4];
  for (int i = 0; i < 4; ++i) {
    ULO_RETURN_IF_FAILED(fn, ReadTextFile(volume, kHelpPaths[i], texts[i]))
        << "ReadTextFile failed. File name: " << kHelpPaths[i];
  }
  HelpMessages help;
  ulo::types::wstring_t* const targets[4] = {&help.passwordLogonHelp, &help.passwordChangeHelp,
                                              &help.passwordRecoveryHelp, &help.tokenLogonHelp};
  for (int i = 0; i < 4; ++i) {
    ULO_RETURN_IF_FAILED(fn, AssignUtf16(*targets[i], texts[i].data(), texts[i].size())) << "Not enough memory";
  }
  // The swaps come after every conversion has succeeded, so a failure above leaves all four help
  // texts as they were.
  settings.helpMessages.passwordLogonHelp.swap(help.passwordLogonHelp);
  settings.helpMessages.passwordChangeHelp.swap(help.passwordChangeHelp);
  settings.helpMessages.passwordRecoveryHelp.swap(help.passwordRecoveryHelp);
  settings.helpMessages.tokenLogonHelp.swap(help.tokenLogonHelp);
  return ulo::result::kNoError;
}

// Login on the first line, password on the next non-blank one; more lines are ignored.
ulo::ResultCode MigrateAutoLogon(const Text& text, PbaSettings& settings) noexcept {
  // For "bob\r\n\r\nsecret\r\n" the login is "bob" and the password "secret". An empty text fails
  // on the login, and a text with one line fails on the password.
  const ulo::trace::Function fn("fde::boot::`anonymous-namespace'::MigrateAutoLogon");
  std::size_t position = 0;
  Text login;
  Text password;
  ULO_RETURN_IF_FAILED(fn, ReadLine(text, position, login)) << "Failed to read autologon login";
  ULO_RETURN_IF_FAILED(fn, ReadLine(text, position, password)) << "Failed to read autologon password";
  fn.Note() << "Auto logon was enabled";
  ULO_RETURN_IF_FAILED(fn, settings.EnableAutoLogon(login.c_str(), password.c_str()))
      << "Failed to set autologon login/password";
  return ulo::result::kNoError;
}

// An absent file turns auto-logon off, which empties the login and password; a present file must
// hold both lines.
ulo::ResultCode MigrateAutoLogon(vfs::IVolume& volume, PbaSettings& settings) noexcept {
  const ulo::trace::Function fn("fde::boot::`anonymous-namespace'::MigrateAutoLogon");
  bool exists = false;
  if (const ulo::ResultCode rc = Exists(fn, volume, kAutoLogonPath, exists); ulo::Failed(rc)) return rc;
  if (!exists) {
    fn.Note() << "Auto logon was disabled";
    settings.DisableAutoLogon();
    return ulo::result::kNoError;
  }
  Text text;
  ULO_RETURN_IF_FAILED(fn, ReadTextFile(volume, kAutoLogonPath, text))
      << "ReadTextFile failed. File name: " << kAutoLogonPath;
  return MigrateAutoLogon(text, settings);
}

}  // namespace

// Host name and locales, user name, domain, help texts, then auto-logon. Each step writes into
// `settings` directly, and nothing is written back to any volume.
ulo::ResultCode MigrateSettingsFromLegacyFormat(vfs::IVolume& oldVolume, PbaSettings& settings) noexcept {
  ulo::trace::Operation op("fde::boot::MigrateSettingsFromLegacyFormat");
  ULO_RETURN_IF_FAILED(op, MigrateLayoutsAndHostName(oldVolume, settings))
      << "Failed to migrate layouts and host name from legacy format";
  ULO_RETURN_IF_FAILED(op, MigrateUserName(oldVolume, settings)) << "Failed to migrate user name from legacy format";
  ULO_RETURN_IF_FAILED(op, MigrateDomain(oldVolume, settings)) << "Failed to migrate domain from legacy format";
  ULO_RETURN_IF_FAILED(op, MigrateHelpMessages(oldVolume, settings))
      << "Failed to migrate help messages from legacy format";
  ULO_RETURN_IF_FAILED(op, MigrateAutoLogon(oldVolume, settings)) << "Failed to migrate autologon from legacy format";
  return op.Return(ulo::result::kNoError);
}

ulo::ResultCode MigrateAutoLogonFromLegacyFormat(const ulo::types::wstring_t& componentsFolder,
                                                 PbaSettings& settings) noexcept {
  ulo::trace::Operation op("fde::boot::MigrateAutoLogonFromLegacyFormat");
  // Built in a try block because copying and appending can throw in a noexcept function.
  ulo::types::wstring_t path;
  try {
    path = componentsFolder;
    ulo::filesystem::Append(path, kHostAutoLogonName);
  } catch (...) {
    return op.Fail(ulo::result::kOutOfMemory) << "Not enough memory";
  }
  // The result doubles as the answer: a failure code is an error, and a success code other than
  // kNoError means the file is absent.
  const ulo::ResultCode exists = ulo::filesystem::Exists(path);
  ULO_RETURN_IF_FAILED(op, exists) << "IsExists failed";
  // A missing file is not an error, and the settings stay exactly as they were.
  if (exists != ulo::result::kNoError) {
    op.Note() << "Autologon file " << path << " is not found";
    return op.Return(ulo::result::kNoError);
  }
  op.Note() << "Loading autologon settings from " << path;
  Text text;
  ULO_RETURN_IF_FAILED(op, ReadTextFile(path, text)) << "ReadTextFile failed. File name: " << path;
  // Uses the same two-line parser as the volume's auto-logon file, so one line or an empty file
  // fails.
  return op.Return(MigrateAutoLogon(text, settings));
}

}  // namespace fde::boot
