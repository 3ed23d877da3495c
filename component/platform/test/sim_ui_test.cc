/*
 * Checks that message boxes, shell opens and modeless dialogs in the simulation take their answers
 * from the machine description and append one JSON event per call to the machine's UI log. UiLog
 * reads that log back for the assertions; Answer builds the queue entries that the description
 * supplies. The dialog test runs its own message loop on a second thread, and the main thread ends
 * it only through an event, so the dialog's creation, updates and destruction all happen on that
 * thread.
 */
#include "platform/shell.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "sim_machine_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <unistd.h>

namespace platform::sim {
namespace {

using testing::TempMachine;

// Reads the UI log one line at a time, each line being a separate JSON object parsed into its own
// Description; if the file does not exist the stream is empty and an empty list comes back.
std::vector<Description> UiLog(const TempMachine& machine) {
  std::vector<Description> events;
  std::ifstream in(machine.Folder() / kUiLogFileName);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream json(line);
    Description event;
    boost::property_tree::read_json(json, event);
    events.push_back(event);
  }
  return events;
}

Description Answer(const std::string& caption, const std::string& answer) {
  Description entry;
  // Leaving out the caption makes an entry that is not tied to one caption, which the second
  // question below relies on.
  if (!caption.empty()) entry.put("caption", caption);
  entry.put("answer", answer);
  return entry;
}

TEST(SimUi, QuestionsAreAnsweredFromTheQueueAndRecorded) {
  TempMachine machine(Profile::Windows10x64Uefi, [](Description& d) {
    Description answers;
    // The queue order matters: the first question skips the "Other Program" entry and takes the
    // "Compat Probe" one, so answers are matched by caption, not simply taken from the front.
    answers.push_back({"", Answer("Other Program", "IDYES")});
    answers.push_back({"", Answer("Compat Probe", "IDNO")});
    // "6" is the numeric value of IDYES, so an answer can be given as a number as well as by name.
    answers.push_back({"", Answer("", "6")});
    d.put_child("ui.answers", answers);
  });
  const std::uint32_t question = MB_YESNO | MB_SYSTEMMODAL | MB_SETFOREGROUND;
  EXPECT_EQ(MessageBoxW(nullptr, u"Run additional tests?\n", u"Compat Probe", question), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"Again?", u"Compat Probe", question), IDYES);  // the caption-less entry
  // An MB_OK box returns IDOK without using a queued entry, which is why one entry is still left
  // after the three calls.
  EXPECT_EQ(MessageBoxW(nullptr, u"Done.", u"Compat Probe", MB_OK | MB_SYSTEMMODAL), IDOK);
  const auto events = UiLog(machine);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].get<std::string>("event"), "MessageBox");
  EXPECT_EQ(events[0].get<std::string>("text"), "Run additional tests?\n");
  // The style is logged in hex: MB_YESNO 0x4, MB_SYSTEMMODAL 0x1000 and MB_SETFOREGROUND 0x10000
  // add up to 0x11004; the answer is logged as 7, the value of IDNO.
  EXPECT_EQ(events[0].get<std::string>("style"), "0x11004");
  EXPECT_EQ(events[0].get<std::string>("answer"), "7");
  EXPECT_EQ(events[0].get<std::string>("source"), "description");
  // The answers used are gone from the description; the unused one stays.
  machine.Reload();
  EXPECT_EQ(machine.OnDisk().get_child("ui.answers").size(), 1u);
  // When no entry matches ("Other" is not "Other Program") and stdin is not a terminal, the box
  // returns the default button, and MB_DEFBUTTON2 selects No.
  if (!::isatty(STDIN_FILENO)) {
    EXPECT_EQ(MessageBoxW(nullptr, u"Sure?", u"Other", MB_YESNO | MB_DEFBUTTON2), IDNO);  // default button
  }
}

TEST(SimUi, ShellOpenIsRecorded) {
  TempMachine machine;
  const auto report = machine.Folder() / "report.txt";
  std::ofstream(report) << "report";
  // As on Windows, a value above 32 means success; the failed open below is logged too, so the log
  // holds two events.
  EXPECT_GT(ShellExecuteW(nullptr, nullptr, report.u16string().c_str(), nullptr, nullptr, SW_SHOWNORMAL), 32);
  EXPECT_EQ(ShellExecuteW(nullptr, u"open", u"no_such_report.txt", nullptr, nullptr, SW_SHOWNORMAL), SE_ERR_FNF);
  const auto events = UiLog(machine);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].get<std::string>("event"), "ShellExecute");
  EXPECT_EQ(events[0].get<std::string>("path"), report.string());
}

// Set by ProgressProc on the dialog thread and read by the main thread only after join, so the two
// threads never touch it at the same time.
HWND g_destroyed = nullptr;
// Returning 1 for WM_CLOSE marks it handled, so the dialog is not destroyed by a close request;
// only DestroyWindow ends it, and WM_DESTROY then posts WM_QUIT to stop the loop.
INT_PTR ProgressProc(HWND window, std::uint32_t message, WPARAM, LPARAM) {
  if (message == WM_DESTROY) {
    g_destroyed = window;
    PostQuitMessage(0);
    return 1;
  }
  return message == WM_CLOSE ? 1 : 0;
}

TEST(SimUi, ProgressDialogRunsItsOwnMessageLoop) {
  TempMachine machine;
  RegisterDialogTemplate(101, DialogTemplate{u"Compat Probe", 211, 46,
                                             {{1006, u"static", u"Compat Probe is running.", 7, 7, 198, 8},
                                              {1001, u"msctls_progress32", u"", 7, 25, 197, 14}}});
  // An auto-reset event: if SetEvent below runs before the thread starts waiting, the event stays
  // signalled until the wait consumes it, so the two threads need no other ordering.
  HANDLE finish = CreateEventW(nullptr, false, false, nullptr);
  ASSERT_NE(finish, nullptr);
  std::thread progress([&] {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    // Template 999 was never registered, so creation fails with ERROR_RESOURCE_NAME_NOT_FOUND; 101
    // is the template registered above.
    EXPECT_EQ(CreateDialogParamW(nullptr, 999, nullptr, ProgressProc, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    HWND dialog = CreateDialogParamW(nullptr, 101, nullptr, ProgressProc, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(dialog, &rect));
    EXPECT_TRUE(MoveWindow(dialog, 100, 100, rect.right - rect.left, rect.bottom - rect.top, true));
    EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
    ASSERT_TRUE(SetWindowTextW(GetDlgItem(dialog, 1006), u"Collecting results..."));
    SendMessageW(GetDlgItem(dialog, 1001), PBM_SETMARQUEE, 1, 0);
    SendMessageW(dialog, WM_CLOSE, 0, 0);  // does nothing
    for (;;) {
      MSG message{};
      // Queued messages are drained first; only when the queue is empty does the thread block in
      // MsgWaitForMultipleObjects.
      if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) return;
        if (!IsDialogMessageW(dialog, &message)) {
          TranslateMessage(&message);
          DispatchMessageW(&message);
          continue;
        }
      }
      const std::uint32_t wait = MsgWaitForMultipleObjects(1, &finish, false, INFINITE, QS_ALLEVENTS);
      // The finish event fired: destroying the dialog sends WM_DESTROY, ProgressProc posts
      // WM_QUIT, and the next PeekMessageW returns from the thread.
      if (wait == WAIT_OBJECT_0) {
        DestroyWindow(dialog);
      } else if (wait != WAIT_OBJECT_0 + 1) {
        ADD_FAILURE() << "wait failed";
        return;
      }
    }
  });
  ASSERT_TRUE(SetEvent(finish));
  progress.join();
  CloseHandle(finish);
  EXPECT_NE(g_destroyed, nullptr);
  std::vector<std::string> actions;
  for (const auto& event : UiLog(machine)) actions.push_back(event.get<std::string>("action", ""));
  // Only these three actions are expected in the log; the move, the marquee message and the
  // refused WM_CLOSE leave no entry.
  EXPECT_EQ(actions, (std::vector<std::string>{"show", "text", "destroy"}));
}

}  // namespace
}  // namespace platform::sim
