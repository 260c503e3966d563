// The introduction of the virtual drive: title, subtitle, three rows of
// explanation, a picture and a start button that records the introduction
// as seen ("show_onboarding" 0) and closes with 1.
#pragma once

#include "controls/OrbBmpButton.h"
#include "controls/OrbDialog.h"
#include "controls/OrbImage.h"
#include "controls/OrbRoundCornerButton.h"
#include "controls/OrbStatic.h"

class OnboardingDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 166;
  enum : UINT { kStartId = 1321, kProductId = 1322, kSubtitleId = 1325, kBodyId = 1326, kPictureId = 1327 };

  OnboardingDlg();
  ~OnboardingDlg() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnStart();

  COrbStatic m_stProduct;
  COrbStatic m_stSubtitle;
  COrbStatic m_stBody;
  COrbImage m_Picture;
  COrbBmpButton m_btnPicture;
  COrbRoundCornerButton m_btnStart;

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()
};
