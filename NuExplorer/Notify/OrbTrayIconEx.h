// The program's tray icon: the tray kit's icon (which leaves the tray when
// it is destroyed).
#pragma once

#include "Platform/Tray/TrayIcon.h"

class COrbTrayIconEx : public CXTPTrayIcon {
 public:
  ~COrbTrayIconEx() override;
};
