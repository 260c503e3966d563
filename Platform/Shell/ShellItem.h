// Shell items: a local file or folder, made from its parsing name
// (SHCreateItemFromParsingName in FileOperation.h) or handed out by a file
// dialog.
#pragma once

#include <string>

#include "Platform/Shell/Unknown.h"

enum SIGDN : int {
  SIGDN_NORMALDISPLAY = 0,
  SIGDN_DESKTOPABSOLUTEPARSING = static_cast<int>(0x80028000),
  SIGDN_FILESYSPATH = static_cast<int>(0x80058000),
};

extern const IID IID_IShellItem;

class IShellItem : public IUnknown {
 public:
  explicit IShellItem(std::string native) : m_native(std::move(native)) {}
  const std::string& NativePath() const { return m_native; }
  HRESULT QueryInterface(REFIID iid, void** object) override;
  // The path in the program's form (SIGDN_FILESYSPATH and
  // SIGDN_DESKTOPABSOLUTEPARSING) or the item's name (SIGDN_NORMALDISPLAY),
  // allocated with CoTaskMemAlloc; E_INVALIDARG for other forms.
  HRESULT GetDisplayName(SIGDN form, LPWSTR* name);

 private:
  std::string m_native;
};
