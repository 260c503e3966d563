/*
 * Looks up the picture bytes stored under the UTF-8 form of a login id and decodes them from
 * memory, dropping to the default image file when a step yields nothing usable. Drawing crops an
 * image of any shape to a square and scales it to the requested side.
 */
#include "NuExplorer/Dialogs/ProfileControl/ProfilePicture.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/AccountDB.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/ModulePath.h"
#include "Platform/GdiPlus.h"

std::unique_ptr<Gdiplus::Image> LoadProfilePicture(const CString& loginId) {
  std::optional<std::vector<std::uint8_t>> bytes;
  if (CAccountManager* manager = CAccountManager::Existing())
    if (CAccountDB* store = manager->AccountDB()) {
      const CStringA key = OrbCommon::WideToUtf8(loginId);
      bytes = store->GetProfilePicture(std::string(key.GetString(), static_cast<std::size_t>(key.GetLength())));
    }
  if (bytes && !bytes->empty()) {
    if (IStream* stream = SHCreateMemStream(bytes->data(), static_cast<UINT>(bytes->size()))) {
      auto stored = std::make_unique<Gdiplus::Image>(stream);
      // The image keeps its own reference to the stream, so this one can be given up at once.
      stream->Release();
      if (stored->GetLastStatus() == Gdiplus::Ok && stored->GetWidth() && stored->GetHeight()) return stored;
    }
  }
  return DefaultProfilePicture();
}

std::unique_ptr<Gdiplus::Image> DefaultProfilePicture() {
  const CString path = OrbCommon::GetModuleDirPath(u"\\Image\\common_default_profile.png");
  return std::make_unique<Gdiplus::Image>(path.GetString());
}

void DrawCentredSquare(Gdiplus::Graphics& graphics, Gdiplus::Image& image, int x, int y, int side) {
  const int width = static_cast<int>(image.GetWidth()), height = static_cast<int>(image.GetHeight());
  const int square = std::min(width, height);
  // An image that failed to load has no size and draws nothing.
  if (square <= 0) return;
  // A 100 by 60 image gives a square of 60 taken from x 20, y 0.
  graphics.DrawImage(&image, Gdiplus::Rect(x, y, side, side), (width - square) / 2, (height - square) / 2, square,
                     square, Gdiplus::UnitPixel);
}
