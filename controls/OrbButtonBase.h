// The base of the program's drawn buttons: repainted whole when the mouse
// comes to rest on it and when it leaves.
#pragma once

#include "controls/TrackControl.h"
#include "Platform/MFC/Button.h"

class COrbButtonBase : public CTrackControl<CButton> {
 public:
  void OnMouseHover() override { this->Invalidate(TRUE); }
  void OnMouseLeave() override { this->Invalidate(TRUE); }
};
