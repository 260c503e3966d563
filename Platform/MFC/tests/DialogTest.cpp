// CDialog over the dialog manager: modal runs from a template in memory,
// the keys PreTranslateMessage lets through, and AfxMessageBox.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Dialog/TemplateWriter.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/MFC.h"

namespace {

// Builds a dialog with two buttons. IDOK is the default button, so Enter ends the dialog with
// IDOK, and Escape ends it with IDCANCEL. The dialogs are given only a pointer to these words, so
// the caller keeps the vector alive until DoModal has returned.
std::vector<WORD> ButtonsTemplate() {
  Platform::DialogTemplateWriter t;
  t.Dialog(WS_POPUP | WS_SYSMENU, 2, 120, 60, u"", 8, u"MS Shell Dlg");
  const DWORD button = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  t.Item(button | BS_DEFPUSHBUTTON, 5, 40, 50, 14, IDOK, 0x0080, {}, u"B");
  t.Item(button | BS_PUSHBUTTON, 60, 40, 50, 14, IDCANCEL, 0x0080, {}, u"B");
  return t.Words();
}

// Posts the keys once the dialog is up; swallows Enter when asked.
class KeyDialog : public CDialog {
 public:
  KeyDialog(std::vector<WPARAM> keys, bool swallowEnter) : m_keys(std::move(keys)), m_swallowEnter(swallowEnter) {}
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    ++inits;
    // Posted keys wait in the queue until the modal loop fetches them, and so pass through
    // PreTranslateMessage. Sent ones would go straight to the window procedure and skip it.
    for (WPARAM key : m_keys) PostMessage(WM_KEYDOWN, key, 0);
    return TRUE;
  }
  BOOL PreTranslateMessage(MSG* msg) override {
    // TRUE means the message is dealt with, so the loop neither translates nor dispatches it.
    if (m_swallowEnter && msg->wParam == VK_RETURN) return TRUE;
    return CDialog::PreTranslateMessage(msg);
  }
  int inits = 0;

 private:
  std::vector<WPARAM> m_keys;
  bool m_swallowEnter;
};

}  // namespace

TEST(MfcDialog, ModalResultOfTheKeysThatReachTheDialog) {
  const std::vector<WORD> bytes = ButtonsTemplate();
  struct Case {
    std::vector<WPARAM> keys;
    bool swallowEnter;
    INT_PTR result;
  };
  const Case cases[] = {
      {{VK_RETURN}, false, IDOK},
      {{VK_ESCAPE}, false, IDCANCEL},
      {{VK_RETURN, VK_ESCAPE}, true, IDCANCEL},  // Enter never reaches the dialog
  };
  for (const Case& c : cases) {
    KeyDialog dialog(c.keys, c.swallowEnter);
    ASSERT_TRUE(dialog.InitModalIndirect(reinterpret_cast<LPCDLGTEMPLATE>(bytes.data())));
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(dialog.inits, 1);
    // DoModal destroys the window before it returns, and the object lets go of the handle.
    EXPECT_EQ(dialog.m_hWnd, nullptr);
  }
}

// Ends itself while it initialises.
class EndsAtOnce : public CDialog {
 public:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // The dialog ends before its loop has started. Nothing here posts a message that would close
    // it, so if DoModal ran the loop anyway, the test would hang.
    EndDialog(IDABORT);
    return TRUE;
  }
};

TEST(MfcDialog, EndedInOnInitDialogReturnsWithoutALoop) {
  const std::vector<WORD> bytes = ButtonsTemplate();
  EndsAtOnce dialog;
  dialog.InitModalIndirect(reinterpret_cast<LPCDLGTEMPLATE>(bytes.data()));
  EXPECT_EQ(dialog.DoModal(), IDABORT);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST(MfcDialog, MissingTemplateAndMessageBoxes) {
  CDialog missing(4242);
  // No template has this id, so no dialog can be created and DoModal reports -1.
  EXPECT_EQ(missing.DoModal(), -1);

  // Headless: recorded and answered with the default button.
  Platform::Headless::TakeMessageBoxes();
  EXPECT_EQ(AfxMessageBox(u"Sign out?", MB_YESNO), IDYES);
  // The earlier call cleared out boxes recorded before, so the only one expected now is the
  // question above.
  const auto shown = Platform::Headless::TakeMessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, u"Sign out?");
  EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_YESNO));
}
