// The request of a generic message dialog: filled on the heap by any code
// and posted to the main window (3148), which builds the dialog from it
// and frees it.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"

// The generic-message request to the main window: wParam the record.
constexpr UINT WM_ORB_COMMON_DLG_REQUEST = 3148;

struct OrbCommonDlgRequest {
  CString Message;
  // 0 "확인" (1) and "취소" (2); 1 "확인" (1) alone; 2 and above the
  // button layout of that number; negative layout 0.
  std::int32_t Type = -1;
  // Negative: 400.
  std::int32_t Width = -1;
  CString IconPath;
  CString Headline;
  CString Note;
  CString ItemName;
  CString ItemSuffix;
  // Empty: the application's name.
  CString Caption;
  std::int32_t SingleDialogId = -1;
  std::int32_t UseSingleDialog = 0;
  std::int32_t Modeless = 0;
  std::int32_t UseTimer = 0;
  // Set only by callers that set UseTimer.
  std::int32_t TimerSeconds = 0;
  std::int32_t TimerResult = 0;

  // Empties the texts.
  void Clear();
};
