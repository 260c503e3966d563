/*
 * Keeps the GDI handles for the component's windows and loads them from an image folder chosen by
 * display scale. SetDefaultFolder picks the first folder and the window icon, SetFolderForDpi
 * switches folders and reloads, and the getters fill gaps on demand. One mutex guards the folder
 * and the handles; methods ending in Locked rely on the caller for it.
 */
#include "loginsdk/LoginImageSet.h"

#include <utility>

#include "Platform/Gdi/Icons.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/GdiPlus/Image.h"
#include "Platform/Window/Dpi.h"
#include "loginsdk/GdiPlusSession.h"
#include "loginsdk/LocalFiles.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkMessageBox.h"
#include "loginsdk/UtilFormat.h"

namespace LoginSDK {
namespace {

constexpr char16_t kBackArrowFile[] = u"icon_back_arrow.png";
// The order must match the Icon enum, whose values index this table.
constexpr const char16_t* kIconFiles[] = {
    u"act_com_back.png", u"btn_windows_min.png", u"btn_windows_min_over.png", u"btn_windows_x.png",
    u"btn_windows_x_over.png", u"alert_popup_icon.png", u"ic36_layer.png",
};

// Transparent pixels on white.
HBITMAP LoadBitmapFile(const std::u16string& path) {
  // Declared before the bitmap so that it is destroyed after it; GDI+ objects must be gone before
  // GDI+ shuts down.
  GdiPlusSession session;
  if (!session.Started()) return nullptr;
  Gdiplus::Bitmap image(path.c_str());
  if (image.GetLastStatus() != Gdiplus::Ok) return nullptr;
  HBITMAP bitmap = nullptr;
  if (image.GetHBITMAP(Gdiplus::Color(255, 255, 255, 255), &bitmap) != Gdiplus::Ok) return nullptr;
  return bitmap;
}

HICON LoadIconFile(const std::u16string& path) {
  GdiPlusSession session;
  if (!session.Started()) return nullptr;
  // Sizes of 0 without LR_DEFAULTSIZE keep the image's own size. An icon loaded from a file is not
  // shared, so the set has to destroy it.
  return static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
}

}  // namespace

LoginImageSet& LoginImageSet::GetInstance() {
  static LoginImageSet set(SdkConfiguration::GetInstance(), GetLoginResFolder());
  return set;
}

LoginImageSet::LoginImageSet(const SdkConfiguration& configuration, std::u16string resourceFolder)
    : m_configuration(configuration), m_resourceFolder(std::move(resourceFolder)) {}

// Takes no lock, so no other thread may still be using the set.
LoginImageSet::~LoginImageSet() {
  ReleaseImagesLocked();
  if (m_windowIcon) DestroyIcon(m_windowIcon);
}

// A missing folder only brings up the warning. Its path is returned all the same, and loads from
// it then give null.
std::u16string LoginImageSet::ChooseFolder(const std::u16string& name) {
  const std::u16string folder = m_resourceFolder + name;
  if (!FolderExists(folder))
    SdkMessageBox(FormatW(u"Picture resource not found!\r\nPlease check follow path\r\n%s", folder.c_str()),
                  u"Warning");
  return folder + u"\\";
}

void LoginImageSet::SetDefaultFolder() {
  const std::u16string folder = ChooseFolder(u"image_96_dpi");
  const std::u16string iconPath = m_configuration.Snapshot().IconPath;
  const std::u16string windowIcon =
      iconPath.size() > 1 && FileExists(iconPath) ? iconPath : folder + u"main_zolt.ico";
  // The warning box and the file access come before the lock, so getters on other threads do not
  // wait for them.
  HICON icon = LoadIconFile(windowIcon);
  std::lock_guard<std::mutex> lock(m_lock);
  m_folder = folder;
  // The old icon is destroyed even if the new one failed to load, so windows must fetch the handle
  // again after this call.
  if (m_windowIcon) DestroyIcon(m_windowIcon);
  m_windowIcon = icon;
}

void LoginImageSet::SetFolderForDpi(HWND window, UINT dpi) {
  float scale = m_configuration.GetDpiScale();
  if (m_configuration.GetUseSysDpi()) {
    if (dpi == 0) dpi = GetDpiForWindow(window);
    // 96 dpi is a scale of 1, so 144 dpi gives 1.5.
    scale = static_cast<float>(dpi) / 96.0f;
  }
  const std::u16string folder = ChooseFolder(SdkConfiguration::GetImageFolderName(scale));
  std::lock_guard<std::mutex> lock(m_lock);
  m_folder = folder;
  // Releasing comes first because LoadMissingLocked fills only empty slots and would keep the old
  // folder's images. Handles handed out earlier become invalid here.
  ReleaseImagesLocked();
  LoadMissingLocked();
}

std::u16string LoginImageSet::GetFolder() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_folder;
}

void LoginImageSet::ReleaseImagesLocked() {
  if (m_backArrow) DeleteObject(m_backArrow);
  m_backArrow = nullptr;
  for (HICON& icon : m_icons) {
    if (icon) DestroyIcon(icon);
    icon = nullptr;
  }
}

void LoginImageSet::LoadMissingLocked() {
  if (m_folder.empty()) return;  // no folder chosen yet
  if (!m_backArrow) m_backArrow = LoadBitmapFile(m_folder + kBackArrowFile);
  for (int i = 0; i < IconCount; ++i) {
    if (!m_icons[i]) m_icons[i] = LoadIconFile(m_folder + kIconFiles[i]);
  }
}

HBITMAP LoginImageSet::GetBackArrow() {
  std::lock_guard<std::mutex> lock(m_lock);
  // An image that failed to load stays null, so each later call for it tries all missing files
  // again.
  if (!m_backArrow) LoadMissingLocked();
  return m_backArrow;
}

HICON LoginImageSet::GetIcon(Icon which) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_icons[which]) LoadMissingLocked();
  return m_icons[which];
}

HICON LoginImageSet::GetBackAction() { return GetIcon(BackAction); }
HICON LoginImageSet::GetMinimize() { return GetIcon(Minimize); }
HICON LoginImageSet::GetMinimizeHover() { return GetIcon(MinimizeHover); }
HICON LoginImageSet::GetClose() { return GetIcon(Close); }
HICON LoginImageSet::GetCloseHover() { return GetIcon(CloseHover); }
HICON LoginImageSet::GetAlertPopup() { return GetIcon(AlertPopup); }
HICON LoginImageSet::GetLayer() { return GetIcon(Layer); }

// Loads nothing itself: the result is null until SetDefaultFolder has loaded an icon.
HICON LoginImageSet::GetWindowIcon() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_windowIcon;
}

}  // namespace LoginSDK
