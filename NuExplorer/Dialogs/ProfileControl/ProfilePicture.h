// The round account picture of the profile controls: the stored picture of
// a login id (or the default one) and the centred square drawn from it.
#pragma once

#include <memory>

#include "Platform/MFC/CString.h"

namespace Gdiplus {
class Graphics;
class Image;
}  // namespace Gdiplus

// The picture stored for the login id in the accounts store, else the
// program's "\Image\common_default_profile.png" (also for stored bytes that
// do not decode). Never null; an unusable image when neither loads.
std::unique_ptr<Gdiplus::Image> LoadProfilePicture(const CString& loginId);
std::unique_ptr<Gdiplus::Image> DefaultProfilePicture();

// Draws the middle square of the image (side the shorter of its sides, the
// longer side's excess halved, rounded down) into (x, y, side, side).
void DrawCentredSquare(Gdiplus::Graphics& graphics, Gdiplus::Image& image, int x, int y, int side);
