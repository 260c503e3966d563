// The consumer storage service's terms of the explorer program.
#pragma once

#include "NuExplorer/Dialogs/Terms/TermsPageDlg.h"

inline constexpr UINT WM_TERM_AGREED = 8011;
inline constexpr UINT WM_TERM_LEFT = 8012;

class CTermDlg : public TermsPageDlg {
 public:
  CTermDlg();
};
