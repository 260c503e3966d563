/*
 * Builds the drive view on the first call and returns that same object afterwards.
 */
#include "overlayicon/OverlayProcess.h"

COverlayIconData& TheOverlayIconData() {
  static COverlayIconData data;
  return data;
}
