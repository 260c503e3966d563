// The profile control at the head of the account settings window: an
// 80-pixel picture centred over the display text and the storage use.
#pragma once

#include "NuExplorer/Dialogs/ProfileControl/UserProfileControlDrawStrategy.h"

class UserProfileControlMainStrategy : public UserProfileControlDrawStrategy {
 public:
  int GetAvatarSize() override { return 80; }
  int GetAvatarLeft() override { return 90; }
  void Layout(CWnd* control, int& mode, COrbStatic& idText, COrbStatic& usageText) override;
  void UpdateTexts(CAccount* account, COrbStatic& idText, COrbStatic& usageText) override;
};
