#pragma once
// Everything the user sees besides the progress dialog: the question before the pre-boot
// phase, a fatal error and three notices. All have the caption "Compat Probe" and no owner.

#include "component/ulo/result/result_code.h"
#include "component/ulo/types/string.h"

// Yes sets `answer` true, No false; a box that cannot be shown fails with the converted
// error and leaves `answer` as it was.
ulo::ResultCode DoesUserWantToRunPrebootTests(bool& answer);

// The text goes to the trace too (right after BEGIN) and is shown with the error icon.
void ShowFatalError(const ulo::types::wstring_t& text);
void AskForManualReboot();
void InformUserThatTestsCompleted();
void InformUserThatCleanupCompleted();
