// The "msctls_progress32" control: a bar filled in proportion to its
// position within its range (0 to 100 at first). Positions outside the range
// are taken as its nearer end.
#pragma once

#include "Platform/Window/Messages.h"

#define PROGRESS_CLASSW u"msctls_progress32"

#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
#define PBM_SETMARQUEE (WM_USER + 10)
#define PBM_GETBKCOLOR (WM_USER + 14)
#define PBM_GETBARCOLOR (WM_USER + 15)
#define CCM_SETBKCOLOR 0x2001u
#define PBM_SETBKCOLOR CCM_SETBKCOLOR

// Styles.
#define PBS_SMOOTH 0x01u
#define PBS_VERTICAL 0x04u
#define PBS_MARQUEE 0x08u

#ifndef CLR_DEFAULT
#define CLR_DEFAULT 0xFF000000u
#endif

struct PBRANGE {
  int iLow;
  int iHigh;
};

namespace Platform {
void RegisterProgressClass();
}  // namespace Platform
