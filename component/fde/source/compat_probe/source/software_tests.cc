/*
 * Runs four independent checks of the installed system and records what they find as Report
 * issues. The first asks the drivers subsystem for an active encryption driver. The second loads a
 * detector library at run time, which calls back once per incompatible product. The third compares
 * the credential providers registered under HKLM with a built-in list of Windows' own class ids,
 * and the fourth reads the policy value that disables RunOnce. Findings become fatal issues,
 * except unknown credential providers, which are minor; a failed lookup comes back as a negative
 * result instead. The anonymous helpers read the registry and version data that goes into the
 * credential provider issue text.
 */
#include "compat_probe/source/software_tests.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/types/string.h"
#include "component/ulo/types/vector.h"
#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/util/trace/operation.h"
#include "detector/competitor_software.h"
#include "drivers/facade/source/driver_impl/drivers_subsystem.h"
#include "platform/error.h"
#include "platform/library.h"
#include "system/file_version_info.h"
#include "system/path_helpers.h"
#include "system/registry/key.h"
#include "system/wide_text_stream.h"

namespace {

using ulo::types::wstring_t;
using fde::system::registry::Key;
using fde::system::registry::kReadAccess64;

// Credential providers that ship with Windows, lower case with braces.
constexpr std::array<std::u16string_view, 30> kKnownCredentialProviders = {
    u"{1b283861-754f-4022-ad47-a5eaaa618894}", u"{1ee7337f-85ac-45e2-a23c-37c753209769}",
    u"{2135f72a-90b5-4ed3-a7f1-8bb705ac276a}", u"{25cbb996-92ed-457e-b28c-4774084bd562}",
    u"{3dd6bec0-8193-4ffe-ae25-e08e39ea4063}", u"{600e7adb-da3e-41a4-9225-3c0399e88c0c}",
    u"{60b78e88-ead8-445c-9cfd-0b87f74ea6cd}", u"{48b4e58d-2791-456c-9091-d524c6c706f2}",
    u"{a910d941-9da9-4656-8933-aa1eae01f76e}", u"{8841d728-1a76-4682-bb6f-a9ea53b4b3ba}",
    u"{2d8b3101-e025-480d-917c-835522c7f628}", u"{f8a1793b-7873-4046-b2a7-1f318747f427}",
    u"{8af662bf-65a0-4d0a-a540-a338a999d36f}", u"{8fd7e19c-3bf7-489b-a72c-846ab3678c96}",
    u"{94596c7e-3744-41ce-893e-bbf09122f76a}", u"{bec09223-b018-416d-a0ac-523971b639f5}",
    u"{c885aa15-1764-4293-b82a-0586add46b35}", u"{cb82ea12-9f71-446d-89e1-8d0924e1256e}",
    u"{d6886603-9d2f-4eb2-b667-1971041fa96b}", u"{e74e57b0-6c6d-44d5-9cda-fb2df5ed7435}",
    u"{f8a0b131-5f68-486c-8040-7e8fc3c85bb6}", u"{503739d0-4c5e-4cfd-b3ba-d881334f0df2}",
    u"{6f45dc1e-5384-457a-bc13-2cd81b0d28ed}", u"{8bf9a910-a8ff-457f-999f-a5ca10b4a885}",
    u"{ac3ac249-e820-4343-a65b-377ac634dc09}", u"{01a30791-40ae-4653-ab2e-fd210019ae88}",
    u"{27fbdb57-b613-4af2-9d7e-4fa7a66c21ad}", u"{c5d7540a-cd51-453b-b22b-05305ba03f07}",
    u"{f4b501aa-12ac-422b-889e-4480630419ee}", u"{f64945df-4fa9-4068-a2fb-61af319edd33}",
};

// Each subkey name of this key is the class id of one registered credential provider.
constexpr const char16_t* kCredentialProvidersKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers";
// Holds LastLoggedOnProvider, which is read only to be traced.
constexpr const char16_t* kLogonUiKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI";
// Holds the DisableLocalMachineRunOnce value checked by TestForAutorun.
constexpr const char16_t* kExplorerPoliciesKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

// Wraps the string's buffer as a view without copying, so std::u16string_view searches can run on
// it.
std::u16string_view View(const wstring_t& text) { return {text.data(), text.size()}; }

// Only A-Z are folded: the table is lower case and class ids are ASCII.
bool IsKnownCredentialProvider(const wstring_t& classId) {
  // Compares lengths first, then unit by unit after folding only the candidate's A-Z; an
  // upper-case id matches its lower-case table entry, while an id of different length, such as one
  // without braces, never matches.
  for (const std::u16string_view known : kKnownCredentialProviders) {
    if (known.size() != classId.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < known.size() && equal; ++i) {
      char16_t c = classId[i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      equal = c == known[i];
    }
    if (equal) return true;
  }
  return false;
}

// A path without any folder or drive part, as Windows' PathIsFileSpecW decides it.
bool IsFileSpec(const wstring_t& path) {
  // A path containing neither ':' nor '\\' counts as a bare file name: "credprov.dll" does,
  // "C:x.dll" and "sub\\x.dll" do not.
  return View(path).find_first_of(u":\\") == std::u16string_view::npos;
}

// Enumeration callback. Its context points to a Report* variable, not to the Report itself,
// matching the &context that TestForIncompatibleSoftware passes. Null name or details print as
// empty, and each product found becomes one fatal issue.
std::int32_t OnCompetitorSoftwareFound(std::uint32_t, const CompetitorSoftwareInfo* info, void* context) {
  auto* report = *static_cast<Report**>(context);
  fde::system::WideTextStream text;
  text << u"Incompatible third party software detected:" << u"\n"
       << u"    " << (info->name != nullptr ? info->name : u"") << u" ("
       << (info->details != nullptr ? info->details : u"") << u")" << u"\n";
  try {
    report->AddCompatibilityIssue(Report::kFatal, wstring_t(text.str().data(), text.str().size()));
  } catch (...) {
    // The library is not ours to unwind through; the issue is lost, the enumeration goes on.
  }
  // Returns 1 whether or not the issue could be stored.
  return 1;
}

// The loaded detector, freed on every path.
class LoadedLibrary {
 public:
  // Takes ownership of the LoadLibraryW result; a null module is accepted and nothing is freed for
  // it.
  explicit LoadedLibrary(platform::HMODULE module) noexcept : module_(module) {}
  ~LoadedLibrary() {
    if (module_ != nullptr) platform::FreeLibrary(module_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  platform::HMODULE get() const noexcept { return module_; }

 private:
  platform::HMODULE module_;
};

// EnumerateSubKeys fills guids with the subkey names; a key that cannot be opened fails the
// lookup.
ulo::ResultCode GetInstalledCredentialProvidersGuids(ulo::types::vector_t<wstring_t>& guids) {
  ulo::trace::Operation op("`anonymous-namespace'::GetInstalledCredentialProvidersGuids");
  Key key(op.tracer());
  ULO_RETURN_IF_FAILED(op, key.Open(platform::HKEY_LOCAL_MACHINE, kCredentialProvidersKey, kReadAccess64))
      << "Could not open credential providers key";
  ULO_RETURN_IF_FAILED(op, key.EnumerateSubKeys(guids)) << "Could not enumerate credential providers";
  return op.Return(0);
}

ulo::ResultCode GetLastLoggedOnProviderGuid(bool& found, wstring_t& guid) {
  ulo::trace::Operation op("`anonymous-namespace'::GetLastLoggedOnProviderGuid");
  Key key(op.tracer());
  ULO_RETURN_IF_FAILED(op, key.Open(platform::HKEY_LOCAL_MACHINE, kLogonUiKey, kReadAccess64))
      << "Could not open LogonUI key";
  wstring_t value;
  const ulo::ResultCode rc = key.GetStringValue(u"LastLoggedOnProvider", value);
  // A missing value is not an error: found becomes false and guid empty, and the caller traces it
  // as a likely first boot.
  if (rc == ulo::result::kFileNotFound) {
    op.Note() << "LastLoggedOnProvider value is not found";
    found = false;
    guid = wstring_t();
    return op.Return(0);
  }
  // Any other read failure is left in the trace by the key; the provider only informs.
  found = rc >= 0;
  guid = value;
  return op.Return(0);
}

ulo::ResultCode GetCredentialProviderFileName(const wstring_t& classId, wstring_t& fullPath) {
  ulo::trace::Operation op("`anonymous-namespace'::GetCredentialProviderFileName");
  Key key(op.tracer());
  // The provider's DLL path is the default value of CLSID\{id}\InprocServer32 under HKCR.
  const wstring_t keyName = u"CLSID\\" + classId + u"\\InprocServer32";
  ULO_RETURN_IF_FAILED(op, key.Open(platform::HKEY_CLASSES_ROOT, keyName.c_str(), kReadAccess64))
      << "Could not open InprocServer32 key for credential provider";
  wstring_t path;
  bool needsExpansion = false;
  // The empty name selects the key's default value; needsExpansion reports whether it was stored
  // as an expandable string.
  ULO_RETURN_IF_FAILED(op, key.GetStringOrExpandStringValue(u"", path, needsExpansion))
      << "GetStringOrExpandStringValue failed";
  op.Note() << "Path to dll: " << path << ", need expand: " << (needsExpansion ? 1 : 0);
  // Expansion runs before the bare-name check, so a value like %SystemRoot%\x.dll is expanded and
  // then used as it stands.
  if (needsExpansion) {
    wstring_t expanded;
    ULO_RETURN_IF_FAILED(op, fde::system::ExpandEnvironmentStringsHelper(op.tracer(), path.c_str(), expanded))
        << "ExpandEnvironmentStringsHelper failed";
    op.Note() << "Expanded path to dll: " << expanded;
    path = expanded;
  }
  // A bare name such as "x.dll" is turned into a full path by GetFullPathByFileName before version
  // data is read from it.
  if (IsFileSpec(path)) {
    wstring_t found;
    ULO_RETURN_IF_FAILED(op, fde::system::GetFullPathByFileName(op.tracer(), path.c_str(), found))
        << "GetFullPathByFileName failed";
    path = found;
  }
  op.Note() << "Full path to dll: " << path;
  fullPath = path;
  return op.Return(0);
}

// Writes the "File name" line as soon as the path is known, so if reading version data fails, the
// caller's error line follows it in the same issue text.
ulo::ResultCode DescribeCredentialProvider(const wstring_t& classId, fde::system::WideTextStream& stream) {
  ulo::trace::Operation op("`anonymous-namespace'::DescribeCredentialProvider");
  wstring_t fullPath;
  ULO_RETURN_IF_FAILED(op, GetCredentialProviderFileName(classId, fullPath)) << "GetCredentialProviderFileName failed";
  stream << u"    File name: " << fullPath << u"\n";
  fde::system::FileVersionInfo info;
  ULO_RETURN_IF_FAILED(op, fde::system::ReadFileVersionInfo(op.tracer(), fullPath.c_str(), info))
      << "ReadFileVersionInfo failed";
  // The last line has no LF because Render appends blank lines after each issue.
  stream << u"    Company name: " << info.companyName << u"\n"
         << u"    Product name: " << info.productName << u"\n"
         << u"    Product version: " << info.productVersion << u"\n"
         << u"    File description: " << info.fileDescription;
  return op.Return(0);
}

}  // namespace

// Creating and querying the subsystem may throw; the catch converts that into a result code
// instead of letting it unwind out of the test.
ulo::ResultCode TestForFdeDriverPresence(Report& report) {
  ulo::trace::Operation op("TestForFdeDriverPresence");
  try {
    std::shared_ptr<fde::drivers::IDriversSubsystem> drivers;
    ULO_RETURN_IF_FAILED(op, fde::drivers::CreateDriversSubsystem(op.tracer(), drivers))
        << "Failed to create drivers subsystem";
    bool present = false;
    std::uint32_t version = 0;
    // rc is kept and returned at the end, so a non-zero success code from IsDriverPresent passes
    // through to the caller.
    const ulo::ResultCode rc = drivers->IsDriverPresent(present, version);
    ULO_RETURN_IF_FAILED(op, rc) << "Failed to check driver presence";
    // A present driver becomes a fatal issue; its version goes both into the trace as a warning
    // and into the issue text.
    if (present) {
      op.Note(ulo::trace_level::kWarning) << "Found QVFDE of version: " << version;
      fde::system::WideTextStream text;
      text << u"Found active QVFDE driver, version: " << version;
      report.AddCompatibilityIssue(Report::kFatal, wstring_t(text.str().data(), text.str().size()));
    }
    return op.Return(rc);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

ulo::ResultCode TestForIncompatibleSoftware(Report& report) {
  ulo::trace::Operation op("TestForIncompatibleSoftware");
  // LoadedLibrary frees the module on every return below, after the enumeration and all its
  // callbacks have finished.
  const LoadedLibrary library(platform::LoadLibraryW(kCompetitorDetectorLibrary));
  if (library.get() == nullptr) {
    return op.Fail(ulo::ResultFromWin32Error(platform::GetLastError())) << "Could not load incompatible software detector";
  }
  // The export is cast to the callback-taking signature declared for it.
  const auto enumerate =
      reinterpret_cast<EnumCompetitorSoftwareWFunction>(platform::GetProcAddress(library.get(), kEnumCompetitorSoftwareExport));
  if (enumerate == nullptr) {
    return op.Fail(ulo::ResultFromWin32Error(platform::GetLastError())) << "Could not get EnumCompetitorSoftwareW symbol";
  }
  // Passes a pointer to this local Report*, which is the shape OnCompetitorSoftwareFound
  // dereferences; it stays valid because the enumeration returns before this frame ends.
  Report* context = &report;
  // A zero return from the export fails with kInvalidResult; issues added by callbacks before that
  // stay in the report.
  if (enumerate(u"incompatible_soft", &context, &OnCompetitorSoftwareFound) == 0) {
    return op.Fail(ulo::result::kInvalidResult) << "Failed to enumerate incompatible software";
  }
  return op.Return(0);
}

ulo::ResultCode TestForThirdPartyCredentialProviders(Report& report) {
  ulo::trace::Operation op("TestForThirdPartyCredentialProviders");
  try {
    ulo::types::vector_t<wstring_t> guids;
    // A providers key that cannot be opened or enumerated fails the whole test before any issue is
    // added.
    ULO_RETURN_IF_FAILED(op, GetInstalledCredentialProvidersGuids(guids)) << "GetInstalledCredentialProvidersGuids failed";
    for (const wstring_t& guid : guids) {
      // Known Windows providers are only traced; every other class id becomes exactly one minor
      // issue.
      if (IsKnownCredentialProvider(guid)) {
        op.Note() << "Found known credential provider: " << guid;
        continue;
      }
      op.Note() << "Found unknown credential provider: " << guid;
      fde::system::WideTextStream text;
      text << u"Third party credential provider found:" << u"\n";
      // A failure to describe the provider does not stop the loop: the issue is still added,
      // holding the lines written so far plus an error line.
      if (const ulo::ResultCode rc = DescribeCredentialProvider(guid, text); rc < 0) {
        op.ResultNote(rc) << "ReportInfoAboutCredentialProvider failed";
        text << u"Error: cannot get more details about this credential provider.";
      }
      report.AddCompatibilityIssue(Report::kMinor, wstring_t(text.str().data(), text.str().size()));
    }
    bool found = false;
    wstring_t lastProvider;
    // This runs only after the loop, so a LogonUI key that cannot be opened fails the test even
    // though provider issues were already recorded.
    ULO_RETURN_IF_FAILED(op, GetLastLoggedOnProviderGuid(found, lastProvider)) << "GetLastLoggerOnProviderGuid failed";
    if (found) {
      op.Note() << "Last logged credential provider: " << lastProvider;
    } else {
      op.Note() << "Last logged credential provider not found (probably first boot after Windows installation)";
    }
    return op.Return(0);
  } catch (...) {
    return op.Return(ulo::trace::ResultFromExceptionInFlight(op));
  }
}

// A missing key or a missing value both mean RunOnce is allowed; only a non-zero DWORD counts as
// disabled, so a value of 1 adds a fatal issue in automatic runs.
ulo::ResultCode TestForAutorun(Report& report, bool manual) {
  ulo::trace::Operation op("TestForAutorun");
  Key key(op.tracer());
  ulo::ResultCode rc = key.Open(platform::HKEY_LOCAL_MACHINE, kExplorerPoliciesKey, kReadAccess64);
  if (rc == ulo::result::kFileNotFound) {
    op.Note() << "Explorer policies key is not found, RunOnce is not disabled by policy";
    return op.Return(0);
  }
  ULO_RETURN_IF_FAILED(op, rc) << "Could not open explorer policies key";
  std::uint32_t value = 0;
  rc = key.GetDwordValue(u"DisableLocalMachineRunOnce", value);
  if (rc == ulo::result::kFileNotFound) {
    op.Note() << "DisableLocalMachineRunOnce is not found, RunOnce is not disabled by policy";
    return op.Return(0);
  }
  ULO_RETURN_IF_FAILED(op, rc) << "Could not get DisableLocalMachineRunOnce value";
  op.Note() << "DisableLocalMachineRunOnce: " << value;
  if (value != 0) {
    op.Note() << "RunOnce is disabled by policy";
    // A manual run needs no autostart.
    if (!manual) report.AddCompatibilityIssue(Report::kFatal, u"RunOnce is disabled. compat_probe can not work in automatic mode.");
  } else {
    op.Note() << "RunOnce is not disabled by policy";
  }
  // A close failure is only traced; the test still returns 0.
  if (const ulo::ResultCode closed = key.Close(); closed < 0) op.Failed(closed) << "RegCloseKey failed";
  return op.Return(0);
}
