// Task dialogs as the headless layer records their message boxes.
#include <gtest/gtest.h>

#include "Platform/Controls/TaskDialog.h"
#include "Platform/Window/MessageBox.h"

namespace {

// Calls TaskDialogIndirect with several configurations and compares the message box recorded for
// each. Instruction and content are joined by an empty line, or stand alone when the other is
// null, and the common buttons and icon turn into MB_ flags. TakeMessageBoxes empties the record
// as it returns it, so each case sees its own box.
TEST(TaskDialog, BecomesAMessageBoxOfItsTitleTextsButtonsAndIcon) {
  const struct {
    const char16_t* instruction;
    const char16_t* content;
    // 0 asks for no button at all and still gives a box with OK.
    DWORD buttons;
    PCWSTR icon;
    std::u16string text;
    UINT type;
    int pressed;  // the headless default button
  } cases[] = {
      {u"C:\\a.doc", nullptr, TDCBF_OK_BUTTON, TD_INFORMATION_ICON, u"C:\\a.doc", MB_OK | MB_ICONINFORMATION, IDOK},
      {u"Go on?", u"It takes long.", TDCBF_YES_BUTTON | TDCBF_NO_BUTTON, TD_WARNING_ICON,
       u"Go on?\n\nIt takes long.", MB_YESNO | MB_ICONWARNING, IDYES},
      {nullptr, u"Only content", TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON, nullptr, u"Only content", MB_OKCANCEL, IDOK},
      {u"Nothing chosen", nullptr, 0, nullptr, u"Nothing chosen", MB_OK, IDOK},
  };
  // Drops boxes recorded earlier, which would upset the count of one in the first case.
  Platform::Headless::TakeMessageBoxes();
  for (const auto& c : cases) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.pszWindowTitle = u"Title";
    config.pszMainInstruction = c.instruction;
    config.pszContent = c.content;
    config.dwCommonButtons = c.buttons;
    config.pszMainIcon = c.icon;
    // The three outputs start with values that no case expects, so a call that fails to write them
    // is noticed.
    int button = -1;
    int radio = -1;
    BOOL verified = TRUE;
    ASSERT_EQ(TaskDialogIndirect(&config, &button, &radio, &verified), S_OK);
    EXPECT_EQ(button, c.pressed);
    EXPECT_EQ(radio, 0);
    EXPECT_FALSE(verified);
    const auto boxes = Platform::Headless::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, u"Title");
    EXPECT_EQ(boxes[0].type, c.type);
  }
  // Its cbSize is 0, which is refused before any box is recorded.
  TASKDIALOGCONFIG wrong{};
  EXPECT_EQ(TaskDialogIndirect(&wrong, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(TaskDialogIndirect(nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_TRUE(Platform::Headless::TakeMessageBoxes().empty());
}

}  // namespace
