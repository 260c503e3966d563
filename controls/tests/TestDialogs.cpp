/*
 * Routes show, step and close messages to TestDialog's hooks and the dialog-destroyed message to
 * TestHost's; unlisted messages go to the base classes.
 */
#include "TestDialogs.h"

#include "Platform/MFC/MessageMap.h"

namespace ctest {

BEGIN_MESSAGE_MAP(TestDialog, COrbDialog)
  KD_MSG_ENTRY(WM_SHOWWINDOW, self->OnShowWindowHook(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)))
  ON_MESSAGE(TestDialog::kStep, OnStep)
  KD_MSG_ENTRY(WM_CLOSE, self->OnCloseHook())
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(TestHost, CWnd)
  ON_MESSAGE(WM_ORB_HOSTED_DLG_DESTROYED, OnDestroyedHook)
END_MESSAGE_MAP()

}  // namespace ctest
