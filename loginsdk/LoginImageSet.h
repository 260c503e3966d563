// The images and icons the component's own windows draw, loaded from the
// resource folder's image folder for the display scale, and the window
// icon. Handles stay owned by the set; a reload releases them.
#pragma once

#include <mutex>
#include <string>

#include "Platform/Gdi/GdiTypes.h"

namespace LoginSDK {

class SdkConfiguration;

class LoginImageSet {
 public:
  // The process's set: the configuration's, over GetLoginResFolder().
  static LoginImageSet& GetInstance();
  // resourceFolder ends with "\".
  LoginImageSet(const SdkConfiguration& configuration, std::u16string resourceFolder);
  ~LoginImageSet();
  LoginImageSet(const LoginImageSet&) = delete;
  LoginImageSet& operator=(const LoginImageSet&) = delete;

  // "image_96_dpi", then the window icon: the app info's IconPath when it is
  // longer than one character and exists, else "main_zolt.ico" there.
  void SetDefaultFolder();
  // The folder for dpi / 96 (dpi 0: the window's) with UseSysDpi, else for
  // the fixed scale; the eight images are loaded again from it.
  void SetFolderForDpi(HWND window, UINT dpi);
  std::u16string GetFolder() const;

  // Each getter loads the images still missing first; null when the file
  // could not be loaded.
  HBITMAP GetBackArrow();
  HICON GetBackAction();
  HICON GetMinimize();
  HICON GetMinimizeHover();
  HICON GetClose();
  HICON GetCloseHover();
  HICON GetAlertPopup();
  HICON GetLayer();
  HICON GetWindowIcon() const;

 private:
  enum Icon { BackAction, Minimize, MinimizeHover, Close, CloseHover, AlertPopup, Layer, IconCount };
  // Shows the warning for a missing folder; the folder with its "\".
  std::u16string ChooseFolder(const std::u16string& name);
  HICON GetIcon(Icon which);
  void ReleaseImagesLocked();
  void LoadMissingLocked();

  const SdkConfiguration& m_configuration;
  const std::u16string m_resourceFolder;
  mutable std::mutex m_lock;
  std::u16string m_folder;
  HBITMAP m_backArrow = nullptr;
  HICON m_icons[IconCount] = {};
  HICON m_windowIcon = nullptr;
};

}  // namespace LoginSDK
