// The profile control of the tray window: a 40-pixel picture at the left,
// the display text and the storage use beside it, or the sign-in text while
// nobody is signed in. A full storage signs the active account out.
#pragma once

#include "NuExplorer/Dialogs/ProfileControl/UserProfileControlDrawStrategy.h"

class UserProfileControlKDStrategy : public UserProfileControlDrawStrategy {
 public:
  int GetAvatarSize() override { return 40; }
  int GetAvatarLeft() override { return 0; }
  void Layout(CWnd* control, int& mode, COrbStatic& idText, COrbStatic& usageText) override;
  void UpdateTexts(CAccount* account, COrbStatic& idText, COrbStatic& usageText) override;
};
