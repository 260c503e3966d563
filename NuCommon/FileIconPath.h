// The tray's icon image for a kind of file.
#pragma once

#include "Platform/MFC/CString.h"

namespace NuUtility {

// The image path, relative to the program's folder, of the icon for a file
// extension (without the dot, any case; empty for a name without one):
// "image/KelmoDrive/" with the scale folder of the system DPI ("100/",
// "150/", "200/", none above 200 %) and the icon's name; the generic icon
// for an extension the table does not hold.
CString GetFileIconPath(CString extension);

}  // namespace NuUtility
