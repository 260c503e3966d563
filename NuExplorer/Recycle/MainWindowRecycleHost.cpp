// The trash code's dialogs through the main window.
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Recycle/RecycleHost.h"
#include "controls/OrbCommonDlg.h"

namespace {

// Holds no state of its own. Each call tests the global window pointer again, so the same object
// serves before the window exists and after the pointer has been cleared.
class MainWindowHost final : public RecycleHost {
 public:
  bool MainWindowExists() override { return g_pCDevAvizeMainDlg != nullptr; }
  void ShowMessage(const CString& text, int singleDialogId, int useSingleDialogId) override {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowCommonDlgEx(text, singleDialogId, useSingleDialogId);
  }
  void ShowNotice(const CString& text, int width) override {
    if (g_pCDevAvizeMainDlg)
      g_pCDevAvizeMainDlg->ShowCommonDlgFull(text, 1, width, CString(), CString(), CString(), CString(), CString());
  }
  void ShowError(const CString& text, int width) override {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowCommonErrorMsg(text, width);
  }
  int AskTwoButtons(const CString& title, const CString& text, const CString& first, const CString& second) override {
    // Same value as the second button, so a deletion question that cannot be shown counts as
    // declined.
    if (!g_pCDevAvizeMainDlg) return 7;
    COrbCommonDlg dialog(g_pCDevAvizeMainDlg);
    dialog.m_strCaption = title;
    dialog.m_strMessage = text;
    // DoModal hands back the id of the pressed button. RecyclePrompts.cpp compares it with its own
    // constant 6, so the two must change together.
    dialog.AddButton(first, 6);
    dialog.AddButton(second, 7);
    return static_cast<int>(dialog.DoModal());
  }
  CString SelectFolder(const CString& caption, const CString& start, int mode) override {
    return g_pCDevAvizeMainDlg ? g_pCDevAvizeMainDlg->SelectDriveFolder(caption, start, mode) : CString();
  }
  int OpenProgress(const CString& title, const CString& heading, const CString& message) override {
    // CloseProgress ignores negative ids, so callers may hand back the -1 without testing it.
    return g_pCDevAvizeMainDlg ? g_pCDevAvizeMainDlg->CreateNewProgressDlg(title, heading, message) : -1;
  }
  void CloseProgress(int progressId) override {
    if (g_pCDevAvizeMainDlg && progressId >= 0) g_pCDevAvizeMainDlg->CloseModelessDlg(progressId);
  }
  void RecycleErrorHandle(int operation, int progressId, int requested, int failed, int lastCode) override {
    if (g_pCDevAvizeMainDlg)
      g_pCDevAvizeMainDlg->RecycleErrorHandle(operation, progressId, requested, failed, lastCode);
  }
  void ShowChangeBalloon(const CString& text) override {
    if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->ShowChangeBalloon(text);
  }
};

}  // namespace

RecycleHost& MainWindowRecycleHost() {
  // Built on the first call, which C++ makes thread-safe. Agents keep a plain pointer to it and do
  // not own it.
  static MainWindowHost host;
  return host;
}
