// How a profile control is laid out and filled for the place it is shown
// in: the picture's size and left edge, the placement of the two texts, and
// what they say for the shown account.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"

class CAccount;
class COrbStatic;
class CWnd;

class UserProfileControlDrawStrategy {
 public:
  virtual ~UserProfileControlDrawStrategy() = default;
  // In design pixels.
  virtual int GetAvatarSize() = 0;
  virtual int GetAvatarLeft() = 0;
  // Sets the control's mode and places the id and usage texts.
  virtual void Layout(CWnd* control, int& mode, COrbStatic& idText, COrbStatic& usageText) = 0;
  // Fills and shows or hides the texts for the account (null: nobody).
  virtual void UpdateTexts(CAccount* account, COrbStatic& idText, COrbStatic& usageText) = 0;
};

// "used / total": the used size with two decimals, the total in whole units.
CString FormatStorageUsage(std::int64_t freeBytes, std::int64_t totalBytes);
