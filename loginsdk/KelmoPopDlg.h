// The message dialog in the newer look: left-aligned message beside a layer
// icon, rounded buttons at the bottom right, its own fonts and colours.
#pragma once

#include "loginsdk/CustomDialog.h"

namespace LoginSDK {

class KelmoPopDlg : public CustomDialog {
 public:
  explicit KelmoPopDlg(HWND owner) : CustomDialog(owner, 40) {}

 protected:
  void DrawOkButton(HWND button, UINT itemState, HDC dc) override;
  void DrawCancelButton(HWND button, UINT itemState, HDC dc) override;
  void LayoutOneButton(RECT& ok) override;
  void LayoutTwoButtons(RECT& ok, RECT& cancel) override;
  UINT TextFormat() const override;
  void DrawIcon(const RECT& client, HDC dc) override;
  HFONT CreateBodyFont() override;
  COLORREF BodyTextColour() const override { return 0x00242120; }
};

}  // namespace LoginSDK
