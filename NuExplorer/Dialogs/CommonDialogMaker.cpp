#include <mutex>

#include "controls/OrbCommonDlg.h"
#include "controls/OrbCommonTimerDlg.h"
#include "NuExplorer/Dialogs/CommonDialogMaker.h"

namespace {

std::mutex& MakerLock() {
  static std::mutex lock;
  return lock;
}

CommonDialogMaker& MakerInPlace() {
  static CommonDialogMaker maker;
  return maker;
}

}  // namespace

namespace CommonDialogs {

COrbDialog* MakeGenericDialog(const OrbCommonDlgRequest& request, const CommonDialogLook& look,
                              CGlobalPopupController* host) {
  COrbCommonDlg* dialog = request.UseTimer ? new COrbCommonTimerDlg(nullptr, request.TimerSeconds, request.TimerResult)
                                           : new COrbCommonDlg(nullptr);
  dialog->m_pHost = host;
  dialog->m_fScale = look.scale;
  dialog->m_bDarkMode = look.dark;
  dialog->m_clrBk = look.background;
  dialog->m_clrText = look.text;
  dialog->m_clrSub = look.third;
  dialog->m_clrLine = look.fourth;
  dialog->m_strCaption = look.caption;
  dialog->m_strHeadline = request.Headline;
  dialog->m_strMessage = request.Message;
  if (look.buttons.empty()) dialog->m_nButtonLayout = look.buttonLayout;
  for (const CommonDialogLook::Button& button : look.buttons) dialog->AddButton(button.text, button.command);
  dialog->m_nWidth = look.width;
  dialog->COrbDialog::m_nHeight = look.height;
  if (!request.IconPath.IsEmpty()) dialog->m_strIconPath = request.IconPath;
  if (!request.Note.IsEmpty()) dialog->m_strNote = request.Note;
  if (!request.ItemName.IsEmpty()) {
    dialog->m_strItemName = request.ItemName;
    dialog->m_strItemSuffix = request.ItemSuffix;
  }
  return dialog;
}

void SetMaker(CommonDialogMaker maker) {
  std::lock_guard guard(MakerLock());
  MakerInPlace() = std::move(maker);
}

CommonDialogMaker Maker() {
  std::lock_guard guard(MakerLock());
  return MakerInPlace() ? MakerInPlace() : CommonDialogMaker(&MakeGenericDialog);
}

}  // namespace CommonDialogs
