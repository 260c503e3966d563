// The sign-in service's common terms agreement with the guardian-consent
// terms (term code 76), returning to the consumer storage service.
#pragma once

#include "NuExplorer/Dialogs/Terms/TermsPageDlg.h"

inline constexpr UINT WM_JR_AGREED = 8021;
inline constexpr UINT WM_JR_LEFT = 8022;

class CJrAgreeDlg : public TermsPageDlg {
 public:
  CJrAgreeDlg();
};
