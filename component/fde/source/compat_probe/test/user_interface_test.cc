// The progress dialog and the message boxes, shown on the simulated machine's terminal;
// questions are answered from the machine description's queue.

#include <gtest/gtest.h>

#include <string>

#include "compat_probe/source/message_boxes.h"
#include "compat_probe/source/progress_indicator.h"
#include "platform/machine.h"
#include "platform/system_info.h"
#include "platform/ui.h"
#include "program_folder.h"

namespace {

using compat_probe::testing::ReadBytes;
using UserInterfaceTest = compat_probe::testing::ProgramFolderTest;

// Appends one {text, answer} entry to the description's ui.answers list and saves the machine.
// Entries queued earlier are kept, so repeated calls build a queue. QuestionAnswers depends on
// that queue being consumed in order: the first question gets IDNO and the second gets IDYES.
void QueueAnswer(const std::string& text, const std::string& answer) {
  auto machine = platform::sim::AcquireMachine();
  ASSERT_TRUE(machine);
  boost::property_tree::ptree entry;
  entry.put("text", text);
  entry.put("answer", answer);
  // get_child with an empty default copes with a list that does not exist yet. put_child then
  // stores that copy back and returns a reference to the stored node, so the push_back changes the
  // tree that Save writes.
  auto& answers = machine->Tree().put_child("ui.answers", machine->Tree().get_child("ui.answers", {}));
  answers.push_back({"", entry});
  // Saving writes the entry into the machine folder, where the message box code reads its answer.
  ASSERT_TRUE(machine->Save());
}

// Starts and finishes the same indicator twice to show it can be restarted after Finish. The
// tracer is cleared at the start of each round, so the counts below cover only that round.
TEST_F(UserInterfaceTest, ProgressIndicatorStartsAndFinishesRepeatedly) {
  ProgressIndicator indicator;
  for (int round = 0; round < 2; ++round) {
    tracer_.Clear();
    ASSERT_EQ(indicator.Start(u"Running basic compatibility tests..."), 0);
    EXPECT_EQ(indicator.Finish(), 0);
    EXPECT_FALSE(indicator.IsRunning());
    std::size_t entries = 0;
    std::size_t exits = 0;
    for (const std::string& line : tracer_.Lines()) {
      // rfind with position 0 tests for a prefix, so only lines traced by the worker thread
      // function are counted.
      if (line.rfind("fde_pdk\tProgressIndicator::Thread(", 0) != 0) continue;
      entries += line.ends_with(")\tBEGIN") ? 1 : 0;
      exits += line.ends_with(")\tEND: 0x00000000") ? 1 : 0;
    }
    // Exactly one BEGIN and one END with a zero code per round means Finish started one thread and
    // that thread ended cleanly.
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(exits, 1u);
    // Both lines must appear: Finish signals the thread, and the thread then leaves its message
    // loop on the quit message.
    EXPECT_TRUE(tracer_.Contains("): Got finish signal"));
    EXPECT_TRUE(tracer_.Contains("): Got quit message"));
  }
}

TEST_F(UserInterfaceTest, SecondStartWhileRunningIsRefused) {
  ProgressIndicator indicator;
  ASSERT_EQ(indicator.Start(u"Collecting results..."), 0);
  // A second Start while a thread is still running returns kInvalidState instead of starting
  // another thread.
  EXPECT_EQ(indicator.Start(u"Cleaning up..."), ulo::result::kInvalidState);
  // The destructor finishes the running thread.
}

TEST_F(UserInterfaceTest, DialogIgnoresCloseAndQuitsOnDestroy) {
  // The dialog procedure is called directly with a null window. It reports WM_CLOSE as handled but
  // posts nothing, so a close request leaves the dialog open.
  EXPECT_EQ(ProgressDialogProc(nullptr, platform::WM_CLOSE, 0, 0), 1);
  platform::MSG message{};
  // PM_REMOVE takes the message off the queue, so the next peek can only see what WM_DESTROY
  // posted.
  EXPECT_FALSE(platform::PeekMessageW(&message, nullptr, 0, 0, platform::PM_REMOVE));
  // Handling WM_DESTROY posts WM_QUIT, which ends the progress thread's message loop. Any other
  // message, such as WM_SETTEXT, returns 0 (not handled).
  EXPECT_EQ(ProgressDialogProc(nullptr, platform::WM_DESTROY, 0, 0), 1);
  ASSERT_TRUE(platform::PeekMessageW(&message, nullptr, 0, 0, platform::PM_REMOVE));
  EXPECT_EQ(message.message, platform::WM_QUIT);
  EXPECT_EQ(ProgressDialogProc(nullptr, platform::WM_SETTEXT, 0, 0), 0);
}

TEST_F(UserInterfaceTest, DialogIsCentredOnThePrimaryScreen) {
  // The template has to be registered before CreateDialogParamW can find kProgressDialogResource.
  RegisterProgressDialogTemplate();
  const platform::HWND dialog =
      platform::CreateDialogParamW(nullptr, kProgressDialogResource, nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  platform::RECT before{};
  ASSERT_TRUE(platform::GetWindowRect(dialog, &before));
  CenterWindowOnScreen(dialog);
  platform::RECT after{};
  ASSERT_TRUE(platform::GetWindowRect(dialog, &after));
  const int width = before.right - before.left;
  const int height = before.bottom - before.top;
  // Integer division gives the centred position: for example, a 1024-pixel screen and a 300-pixel
  // dialog give a left edge of 362. The size checks below show that centring only moves the
  // window.
  EXPECT_EQ(after.left, (platform::GetSystemMetrics(platform::SM_CXSCREEN) - width) / 2);
  EXPECT_EQ(after.top, (platform::GetSystemMetrics(platform::SM_CYSCREEN) - height) / 2);
  EXPECT_EQ(after.right - after.left, width);
  EXPECT_EQ(after.bottom - after.top, height);
  platform::DestroyWindow(dialog);
}

TEST_F(UserInterfaceTest, QuestionAnswers) {
  // Both answers are for the same question text, so the two calls below take them in turn: false
  // first, then true. The END trace line ends with the boolean result.
  QueueAnswer("Run additional tests?", "IDNO");
  QueueAnswer("Run additional tests?", "IDYES");
  bool answer = true;
  ASSERT_EQ(DoesUserWantToRunPrebootTests(answer), 0);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(tracer_.Contains(")\tEND: 0x00000000 false"));
  ASSERT_EQ(DoesUserWantToRunPrebootTests(answer), 0);
  EXPECT_TRUE(answer);
  EXPECT_TRUE(tracer_.Contains(")\tEND: 0x00000000 true"));

  // The UI log stores text with its line breaks escaped, which is why the expected text contains
  // \\n. The question uses bare line feeds, while the notices checked later use \r\n.
  const std::string ui_log = ReadBytes(root_ / "machine" / platform::sim::kUiLogFileName);
  EXPECT_NE(ui_log.find("Simple tests did not find fatal incompatibilities.\\nRunning additional tests needed to "
                        "make sure that your computer is compatible with Full Disk Encryption.\\nMachine will be "
                        "prepared for testing and restarted automatically.\\n\\nRun additional tests?\\n"),
            std::string::npos);
  EXPECT_NE(ui_log.find("\"style\":\"0x11004\""), std::string::npos);
  EXPECT_NE(ui_log.find("\"caption\":\"Compat Probe\""), std::string::npos);
}

TEST_F(UserInterfaceTest, NoticesAndFatalErrorShowTheirTexts) {
  // Each notice is shown once. The fatal error's text is traced directly after BEGIN, and every
  // text must also reach the UI log together with its style value.
  ShowFatalError(u"Could not save report");
  AskForManualReboot();
  InformUserThatTestsCompleted();
  InformUserThatCleanupCompleted();
  EXPECT_TRUE(tracer_.Contains("fde_pdk\tShowFatalError("));
  EXPECT_TRUE(tracer_.Contains(")\tBEGINCould not save report"));

  const std::string ui_log = ReadBytes(root_ / "machine" / platform::sim::kUiLogFileName);
  EXPECT_NE(ui_log.find("\"text\":\"Could not save report\",\"style\":\"0x11010\""), std::string::npos);
  EXPECT_NE(ui_log.find("Working in manual mode.\\r\\nReboot Windows and re-run compat_probe.exe manually to "
                        "continue tests."),
            std::string::npos);
  EXPECT_NE(ui_log.find("Compat Probe tests completed.\\r\\nSee tests result in compat_probe_report.txt"),
            std::string::npos);
  EXPECT_NE(ui_log.find("\"text\":\"Compat Probe cleanup completed\",\"style\":\"0x11000\""), std::string::npos);
}

}  // namespace
