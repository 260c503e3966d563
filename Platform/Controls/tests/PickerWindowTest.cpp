// The layer's picker window over a temporary folder tree, driven by
// injected keys and clicks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/Controls/PickerWindow.h"
#include "Platform/Dialog.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

using namespace ControlTest;

namespace {

// These tests open the picker window for real and steer it with queued input, comparing the path
// it returns with the entry the input should reach. Run posts kStep to the owner and then calls
// RunPicker, whose message loop delivers kStep to the parent's handler. By then the dialog exists,
// so the handler can find it, measure its controls and turn the Actions into keys and clicks. It
// also leaves the dialog's handle and title in the fixture, for checks made after RunPicker has
// returned.
constexpr UINT kStep = WM_APP + 11;
constexpr int kListId = 101;

// One action of the user: a key, a double click on a row of the list (by
// index), or a click on a button (by id).
struct Action {
  enum { key, row, button } what;
  int value;
};
Action KeyOf(int key) { return {Action::key, key}; }
Action Row(int index) { return {Action::row, index}; }
Action Press(int id) { return {Action::button, id}; }

class PickerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::FakeClock::Install();  // two clicks make a double click however slowly the test runs
    std::filesystem::create_directories(dir.File("root/alpha/inner"));
    // The capital makes the sort order matter: by plain character codes "Beta" would come before
    // "alpha", and the row numbers used by the cases would pick other entries.
    std::filesystem::create_directories(dir.File("root/Beta"));
    std::filesystem::create_directories(dir.File("root/.hidden"));
    std::ofstream(dir.File("root/note.txt")) << "n";
    std::ofstream(dir.File("root/alpha/deep.txt")) << "d";
    std::ofstream(dir.File("root/alpha/noext")) << "e";
    std::ofstream(dir.File("root/alpha/skip.doc")) << "s";
    owner = MakeParent(parent, 100, 100);
    Platform::UsePickerWindow(true);
  }
  void TearDown() override {
    Platform::UsePickerWindow(false);
    DestroyWindow(owner);
    Drain();
    // Reset last, once the window and its queued messages are done with, because parent is a
    // member and ends with the fixture.
    CurrentParent() = nullptr;
    Platform::FakeClock::Uninstall();
  }
  std::u16string Path(const std::string& relative) { return Platform::FromNativePath(dir.File(relative)); }

  // Runs the picker; the actions are queued once its window is up.
  std::optional<std::u16string> Run(Platform::PickerRequest request, std::vector<Action> actions,
                                    std::function<bool(const std::u16string&)> accept = nullptr) {
    request.owner = owner;
    // The actions are copied in, while everything else is captured by reference. The references
    // stay valid because the handler is removed before Run returns.
    parent.handler = [&, actions](UINT message, WPARAM, LPARAM, LRESULT&) {
      if (message != kStep) return false;
      dialog = FindWindowExW(nullptr, nullptr, u"#32770", nullptr);
      EXPECT_NE(dialog, nullptr);
      title = TextOf(dialog);
      HWND list = GetDlgItem(dialog, kListId);
      for (const Action& a : actions) {
        if (a.what == Action::key) {
          QueueKey(static_cast<UINT>(a.value));
        } else if (a.what == Action::row) {
          // The row is measured now, before any queued action has run. An index must therefore
          // exist in the starting folder's list even when the click lands in a later one: in
          // {Row(1), Row(2)} the second point is measured on "Beta" and hits "deep.txt" once
          // "alpha" is open.
          RECT rc{};
          SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(a.value), reinterpret_cast<LPARAM>(&rc));
          POINT at{20, (rc.top + rc.bottom) / 2};
          ClientToScreen(list, &at);
          QueueClick(at);
          QueueClick(at);
        } else {
          RECT rc{};
          // GetWindowRect already answers in screen coordinates, so unlike the row's point this
          // one needs no conversion.
          GetWindowRect(GetDlgItem(dialog, a.value), &rc);
          QueueClick({(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
        }
      }
      // A window still open after the actions is cancelled, and so fails the case.
      QueueKey(VK_ESCAPE);
      return true;
    };
    // Posted rather than sent: a sent message would reach the handler at once, before RunPicker
    // has made the window.
    PostMessageW(owner, kStep, 0, 0);
    std::optional<std::u16string> chosen = Platform::RunPicker(request, accept);
    EXPECT_FALSE(IsWindow(dialog)) << "the window is gone";
    // Uses up what the closed window left behind, such as the final Escape when an action had
    // already ended the picker, so that it does not reach the next case.
    Drain();
    parent.handler = nullptr;
    return chosen;
  }

  testsupport::TempDir dir{"kd-pickerwindow"};
  Parent parent;
  HWND owner = nullptr;
  HWND dialog = nullptr;
  std::u16string title;
};

TEST_F(PickerWindowTest, KeysAndClicksChooseAFolderOrAFile) {
  // Rows of "root": "..", "alpha\", "Beta\" (case folded), then "note.txt"
  // for files; ".hidden" is not listed. Rows of "alpha": "..", "inner\",
  // then for files "deep.txt", "noext", "skip.doc" (those the masks take).
  struct Case {
    const char* name;
    bool folders;
    std::string start;
    std::vector<Action> actions;
    // Relative to the temporary folder; nullopt stands for a picker that ended without a choice.
    std::optional<std::string> expected;
    std::vector<std::u16string> masks;
  };
  // No row is selected at first, so the first Down lands on "..". In the first case two Downs
  // reach "alpha", Enter opens it, and as the new list again starts without a selection, two more
  // reach "inner".
  const Case cases[] = {
      {"Enter in the list opens, OK takes the selection", true, "root",
       {KeyOf(VK_DOWN), KeyOf(VK_DOWN), KeyOf(VK_RETURN), KeyOf(VK_DOWN), KeyOf(VK_DOWN), Press(IDOK)},
       "root/alpha/inner"},
      {"OK without a selection takes the folder shown", true, "root", {Row(1), Press(IDOK)}, "root/alpha"},
      {"\"..\" goes up", true, "root/alpha",
       {Row(0), KeyOf(VK_DOWN), KeyOf(VK_DOWN), KeyOf(VK_DOWN), Press(IDOK)}, "root/Beta"},
      {"Enter takes a file", false, "root",
       {KeyOf(VK_DOWN), KeyOf(VK_DOWN), KeyOf(VK_DOWN), KeyOf(VK_DOWN), KeyOf(VK_RETURN)}, "root/note.txt"},
      {"a double click opens a folder and takes a file", false, "root", {Row(1), Row(2)}, "root/alpha/deep.txt"},
      {"OK on a folder opens it when files are picked", false, "root",
       {KeyOf(VK_DOWN), KeyOf(VK_DOWN), Press(IDOK), Row(2)}, "root/alpha/deep.txt"},
      {"OK without a file does nothing", false, "root", {Press(IDOK), KeyOf(VK_ESCAPE)}, std::nullopt},
      {"Cancel", true, "root", {KeyOf(VK_DOWN), Press(IDCANCEL)}, std::nullopt},
      {"Escape", true, "root", {KeyOf(VK_ESCAPE)}, std::nullopt},
      {"a mask narrows the files", false, "root/alpha", {Row(2)}, "root/alpha/skip.doc", {u"*.doc"}},
      {"masks ignore case", false, "root/alpha", {Row(2)}, "root/alpha/deep.txt", {u"*.XLS", u"*.TXT"}},
      {"\"*.*\" takes names without a dot", false, "root/alpha", {Row(3)}, "root/alpha/noext", {u"*.*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Platform::PickerRequest request;
    request.folders = c.folders;
    request.initialFolder = Path(c.start);
    // Masks filter files but leave the folders listed: with "*.doc" the rows of "alpha" are "..",
    // "inner" and "skip.doc", which moves "skip.doc" from row 4 to row 2.
    request.masks = c.masks;
    const std::optional<std::u16string> chosen = Run(request, c.actions);
    if (c.expected) EXPECT_EQ(chosen, std::optional<std::u16string>(Path(*c.expected)));
    else EXPECT_EQ(chosen, std::nullopt);
  }
}

TEST_F(PickerWindowTest, ARefusalKeepsTheWindowOpen) {
  std::vector<std::u16string> offered;
  Platform::PickerRequest request;
  request.initialFolder = Path("root");
  request.title = u"Choose a sync folder";
  const std::optional<std::u16string> chosen =
      Run(request, {KeyOf(VK_DOWN), KeyOf(VK_DOWN), Press(IDOK), KeyOf(VK_DOWN), Press(IDOK)},
          [&](const std::u16string& folder) {
            offered.push_back(folder);
            // Refusing "alpha" must leave both the window and its selection as they were: the
            // single Down that follows moves on to "Beta", which the second OK offers and gets
            // accepted.
            return folder != Path("root/alpha");
          });
  EXPECT_EQ(chosen, std::optional<std::u16string>(Path("root/Beta")));
  EXPECT_EQ(offered, (std::vector<std::u16string>{Path("root/alpha"), Path("root/Beta")}));
  EXPECT_EQ(title, u"Choose a sync folder");
}

TEST_F(PickerWindowTest, AScriptedSourceComesFirstAndTheWindowCanBeOff) {
  Platform::SetPickerSource([&](const Platform::PickerRequest&) { return std::optional<std::u16string>(Path("root")); });
  Platform::PickerRequest request;
  EXPECT_EQ(Platform::RunPicker(request, nullptr), std::optional<std::u16string>(Path("root")));
  // The source captures the fixture, so it must be removed before the test ends. With the window
  // switched off as well, RunPicker has nobody to ask and answers nullopt.
  Platform::SetPickerSource(nullptr);
  Platform::UsePickerWindow(false);
  EXPECT_EQ(Platform::RunPicker(request, nullptr), std::nullopt);
}

}  // namespace
