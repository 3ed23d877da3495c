/*
 * Persists the pre-check's State as a JSON property tree in one file and rebuilds it from there.
 * Save builds the tree from the fields and the Report, then SaveStateTreeSafe writes it to
 * path.bak, removes path and renames the backup onto it. Load reads path, or path.bak when path is
 * missing, checks the phase and replays the report into a fresh Report. File, parse and tree
 * exceptions are all caught and turned into negative results.
 */
#include "compat_probe/source/state.h"

#include <string>
#include <utility>

#include "component/ulo/util/trace/exception_result.h"
#include "component/ulo/io/file.h"
#include "component/ulo/system/file/filesystem.h"
#include "component/ulo/util/trace/operation.h"
#include "platform/file.h"

namespace {

using compat_probe::StateTree;
using ulo::types::wstring_t;

// Open and short-write failures all use this one code, not the file layer's own.
constexpr ulo::ResultCode kFileFailure = ulo::result::kUnspecifiedError;

std::u16string ToStd(const wstring_t& text) { return std::u16string(text.data(), text.size()); }
wstring_t ToFramework(const std::u16string& text) { return wstring_t(text.data(), text.size()); }

wstring_t BackupPathOf(const wstring_t& path) {
  wstring_t backup(path);
  backup.append(u".bak");
  return backup;
}

ulo::ResultCode ReadWholeFile(ulo::File& file, std::string& bytes) {
  std::uint64_t size = 0;
  if (const ulo::ResultCode rc = file.GetSize(&size); rc < 0) return rc;
  // Refused before anything is read, as a damaged file is.
  platform::json::CheckJsonFileSize(size, compat_probe::kStateFileLimits, "");
  // Sized from GetSize up front; the loop below may fill less of it.
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::uint32_t got = 0;
    if (const ulo::ResultCode rc = file.Read(bytes.data() + done, static_cast<std::uint32_t>(bytes.size() - done), &got);
        rc < 0) {
      return rc;
    }
    if (got == 0) break;  // the file shrank under us: parse what is there
    done += got;
  }
  // Trims the buffer to the bytes actually read, for the case where the file shrank during the
  // read.
  bytes.resize(done);
  return 0;
}

ulo::ResultCode WriteWholeFile(ulo::File& file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::uint32_t written = 0;
    if (const ulo::ResultCode rc = file.Write(bytes.data() + done, static_cast<std::uint32_t>(bytes.size() - done), &written);
        rc < 0) {
      return rc;
    }
    // A write that reports zero bytes without an error would loop forever, so it fails instead.
    if (written == 0) return kFileFailure;
    done += written;
  }
  // On disk before the rename makes it the state: a crash must not leave an empty file
  // where the old state was.
  if (const ulo::ResultCode rc = file.Flush(); rc < 0) return rc;
  // Close's result is the function's result, so a failure on close also fails the save.
  return file.Close();
}

// A tree node that carries only a string value and has no children.
StateTree Leaf(const std::u16string& value) {
  StateTree leaf;
  leaf.data() = value;
  return leaf;
}

// Integers are stored as decimal text, so -1 becomes u"-1"; std::to_string produces ASCII, so
// widening each char is exact.
std::u16string Decimal(std::int32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// push_back keeps insertion order and allows repeated keys; elements added with the empty key are
// written as a JSON array by the property tree writer.
void AddMember(StateTree& tree, const char16_t* key, StateTree value) {
  tree.push_back(StateTree::value_type(key, std::move(value)));
}

// A required integer member of a report element: missing or unreadable throws, as the
// tree's own get<int> does.
std::int32_t RequiredInteger(const StateTree& element, const char16_t* key) {
  // get_child throws if the member is missing, so only an unparsable value needs the explicit
  // throw below.
  const std::u16string& text = element.get_child(key).data();
  std::int32_t value = 0;
  if (!compat_probe::ParseStateInteger(text, value)) {
    throw boost::property_tree::ptree_bad_data("conversion of data to type \"int\" failed", text);
  }
  return value;
}

// A missing and an unparsable member both give nullopt, so a damaged optional value reads the same
// as an absent one.
std::optional<std::int32_t> OptionalInteger(const StateTree& tree, const char16_t* key) {
  const auto child = tree.get_child_optional(key);
  std::int32_t value = 0;
  if (!child || !compat_probe::ParseStateInteger(child->data(), value)) return std::nullopt;
  return value;
}

// The report kept in the state, replayed through the report's own operations so that the
// trace shows it again.
Report LoadReport(const StateTree& tree) {
  Report report;
  if (const auto issues = tree.get_child_optional(u"issues")) {
    // Elements are replayed in stored order through AddCompatibilityIssue, giving one trace note
    // each; a missing description throws and aborts the whole load.
    for (const auto& [name, element] : *issues) {
      const std::int32_t level = RequiredInteger(element, u"level");
      report.AddCompatibilityIssue(level, ToFramework(element.get_child(u"description").data()));
    }
  }
  if (const auto info = tree.get_child_optional(u"info")) {
    for (const auto& [name, element] : *info) report.AddInformationLine(ToFramework(element.data()));
  }
  if (const auto tokens = tree.get_child_optional(u"tokens")) {
    for (const auto& [name, element] : *tokens) {
      const std::int32_t result = RequiredInteger(element, u"result");
      report.AddTokenTestResult(result, ToFramework(element.get_child(u"description").data()));
    }
  }
  return report;
}

}  // namespace

// Opens the file with read and write sharing allowed; open failures are reported as kFileFailure,
// and read, parse and exception failures as their own code.
ulo::ResultCode LoadStateTree(const wstring_t& path, StateTree& tree) {
  ulo::trace::Operation op("LoadStateTree");
  ulo::File file;
  ULO_FAIL_IF(op,
              file.Create(path.c_str(), ulo::File::kRead | ulo::File::kShareRead | ulo::File::kShareWrite,
                          ulo::File::kOpenExisting) < 0,
              kFileFailure)
      << "Could not open file for read: " << path;
  ulo::ResultCode rc = 0;
  try {
    std::string bytes;
    rc = ReadWholeFile(file, bytes);
    // Parsing runs only after the read succeeded, so a failed read never hands partial bytes to
    // the parser.
    if (rc >= 0) compat_probe::ReadStateJson(bytes, tree);
  } catch (...) {
    rc = ulo::trace::ResultFromExceptionInFlight(op);
  }
  ULO_RETURN_IF_FAILED(op, rc) << "exception while reading file " << path;
  return op.Return(0);
}

// A zero from Exists means the file is there. path wins; otherwise path.bak is read, which a save
// stopped after removing path leaves as the only copy. With neither file, the result is an empty
// tree and Load sees defaults.
ulo::ResultCode LoadStateTreeSafe(const wstring_t& path, StateTree& tree) {
  ulo::trace::Operation op("LoadStateTreeSafe");
  const ulo::ResultCode exists = ulo::filesystem::Exists(path);
  ULO_RETURN_IF_FAILED(op, exists) << "Could not check file existence";
  if (exists == 0) {
    ULO_RETURN_IF_FAILED(op, LoadStateTree(path, tree)) << "Could not read state file";
    return op.Return(0);
  }
  const wstring_t backup = BackupPathOf(path);
  const ulo::ResultCode backup_exists = ulo::filesystem::Exists(backup);
  ULO_RETURN_IF_FAILED(op, backup_exists) << "Could not check file existence";
  if (backup_exists == 0) {
    ULO_RETURN_IF_FAILED(op, LoadStateTree(backup, tree)) << "Could not read state file";
  } else {
    // Clears both the children and the root's own value, so a reused tree comes out fully empty.
    tree.clear();
    tree.data().clear();
  }
  return op.Return(0);
}

ulo::ResultCode SaveStateTreeSafe(const wstring_t& path, const StateTree& tree, const StateSaveStepHook& hook) {
  ulo::trace::Operation op("SaveStateTreeSafe");
  // stop_after is true only when a hook is set and returns false; the save then ends with
  // kStateSaveStopped, leaving the files as they are after that step.
  const auto stop_after = [&hook](StateSaveStep step) { return hook && !hook(step); };
  const wstring_t backup = BackupPathOf(path);
  {
    // The new state is written, flushed and closed as path.bak while the old path is still
    // untouched.
    ulo::File file;
    ULO_FAIL_IF(op,
                file.Create(backup.c_str(), ulo::File::kWrite | ulo::File::kShareRead | ulo::File::kShareWrite,
                            ulo::File::kCreateAlways) < 0,
                kFileFailure)
        << "Could not open file for write: " << backup;
    ulo::ResultCode rc = 0;
    try {
      rc = WriteWholeFile(file, compat_probe::WriteStateJson(tree));
    } catch (...) {
      rc = ulo::trace::ResultFromExceptionInFlight(op);
    }
    ULO_RETURN_IF_FAILED(op, rc) << "exception while writing file " << backup;
  }
  if (stop_after(StateSaveStep::kBackupWritten)) return op.Return(kStateSaveStopped);

  // An existing path is removed first because MoveFileExW with flags 0 does not replace an
  // existing target.
  const ulo::ResultCode exists = ulo::filesystem::Exists(path);
  ULO_RETURN_IF_FAILED(op, exists) << "Could not check file existence " << path;
  if (exists == 0) {
    ULO_RETURN_IF_FAILED(op, ulo::filesystem::RemoveFile(path)) << "Could not remove file " << path;
  }
  // Between the removal and the rename, only path.bak holds the state; this is why
  // LoadStateTreeSafe falls back to it.
  if (stop_after(StateSaveStep::kOldRemoved)) return op.Return(kStateSaveStopped);

  ULO_RETURN_IF_WIN32_BOOL_FALSE(op, platform::MoveFileExW(backup.c_str(), path.c_str(), 0))
      << "Could not rename " << backup << " to " << path;
  if (stop_after(StateSaveStep::kRenamed)) return op.Return(kStateSaveStopped);
  return op.Return(0);
}

ulo::ResultCode State::Load() {
  ulo::trace::Operation op("State::Load");
  try {
    StateTree tree;
    ULO_RETURN_IF_FAILED(op, LoadStateTreeSafe(path, tree)) << "Could not load state";

    // A missing or unparsable defragStartType stays empty, and a missing prebootTestsState means
    // kNotDeployed.
    const std::optional<std::int32_t> start_type = OptionalInteger(tree, u"defragStartType");
    const std::int32_t phase = OptionalInteger(tree, u"prebootTestsState").value_or(kNotDeployed);
    // A phase outside kNotDeployed..kLogsCollected fails with kInvalidState before any field is
    // changed.
    ULO_FAIL_IF(op, phase < kNotDeployed || phase > kLogsCollected, ulo::result::kInvalidState)
        << "Invalid preboot state";

    // LoadReport throws on a malformed element; the catch below turns that into a failure and
    // leaves the fields unchanged.
    Report loaded = LoadReport(tree);
    std::optional<wstring_t> location;
    if (const auto member = tree.get_child_optional(u"precheckDataLocation")) {
      location = ToFramework(member->data());
    }

    // Only a complete load changes the object.
    defragStartType = start_type;
    prebootTestsState = phase;
    report = std::move(loaded);
    precheckDataLocation = std::move(location);
    return op.Return(0);
  } catch (...) {
    return op.Fail(ulo::trace::ResultFromExceptionInFlight(op)) << "Could not load state";
  }
}

ulo::ResultCode State::Save() {
  ulo::trace::Operation op("State::Save");
  ulo::ResultCode rc = 0;
  try {
    StateTree tree;
    // Optional fields are written only when set, and report lists only when non-empty, so Load
    // reads them back as absent or empty; prebootTestsState is always written.
    if (defragStartType) AddMember(tree, u"defragStartType", Leaf(Decimal(*defragStartType)));
    AddMember(tree, u"prebootTestsState", Leaf(Decimal(prebootTestsState)));
    if (!report.issues().empty()) {
      StateTree issues;
      for (const Report::Issue& issue : report.issues()) {
        StateTree element;
        AddMember(element, u"level", Leaf(Decimal(issue.level)));
        AddMember(element, u"description", Leaf(ToStd(issue.description)));
        // Each element goes in under the empty key, which makes the list a JSON array.
        AddMember(issues, u"", std::move(element));
      }
      AddMember(tree, u"issues", std::move(issues));
    }
    if (!report.information().empty()) {
      StateTree info;
      for (const wstring_t& line : report.information()) AddMember(info, u"", Leaf(ToStd(line)));
      AddMember(tree, u"info", std::move(info));
    }
    if (!report.tokens().empty()) {
      StateTree tokens;
      for (const Report::TokenTestResult& token : report.tokens()) {
        StateTree element;
        AddMember(element, u"result", Leaf(Decimal(token.result)));
        AddMember(element, u"description", Leaf(ToStd(token.description)));
        AddMember(tokens, u"", std::move(element));
      }
      AddMember(tree, u"tokens", std::move(tokens));
    }
    if (precheckDataLocation) AddMember(tree, u"precheckDataLocation", Leaf(ToStd(*precheckDataLocation)));
    // saveStepHook is passed through so a caller can stop the save after a given step.
    rc = SaveStateTreeSafe(path, tree, saveStepHook);
  } catch (...) {
    rc = ulo::trace::ResultFromExceptionInFlight(op);
  }
  ULO_RETURN_IF_FAILED(op, rc) << "Could not save state";
  return op.Return(0);
}

ulo::ResultCode State::SavePrecheckDataLocation(const wstring_t& folder) {
  ulo::trace::Operation op("State::SavePrecheckDataLocation");
  try {
    // The field is set before Save runs, so if Save fails the object keeps the new folder while
    // the file still holds the old one.
    precheckDataLocation = folder;
  } catch (...) {
    return op.Fail(ulo::trace::ResultFromExceptionInFlight(op)) << "Could not save state";
  }
  // Save's result becomes this method's result.
  return op.Return(Save());
}
