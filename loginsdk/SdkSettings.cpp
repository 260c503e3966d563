/*
 * Looks a value up in two INI files in turn, web folder first, resource folder second. Nothing is
 * cached here, so each Get asks the profile call again.
 */
#include "loginsdk/SdkSettings.h"

#include <utility>

#include "Platform/Ini/Profile.h"
#include "loginsdk/LocalFiles.h"

namespace LoginSDK {
namespace {

std::u16string ReadValue(const std::u16string& folder, const std::u16string& section, const std::u16string& key) {
  // Without a folder, the bare file name would no longer point into either folder.
  if (folder.empty()) return {};
  const std::u16string file = folder + kSdkSettingsFileName;
  char16_t buffer[2048] = {};
  const DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", buffer, 2048, file.c_str());
  return std::u16string(buffer, n);
}

}  // namespace

SdkSettings::SdkSettings(std::u16string webFolder) : SdkSettings(std::move(webFolder), GetLoginResFolder()) {}

SdkSettings::SdkSettings(std::u16string webFolder, std::u16string resFolder)
    : m_webFolder(std::move(webFolder)), m_resFolder(std::move(resFolder)) {}

std::u16string SdkSettings::Get(const std::u16string& section, const std::u16string& key) const {
  std::u16string value = ReadValue(m_webFolder, section, key);
  // A missing key reads as the empty default, so it falls back just as an empty value does.
  return value.empty() ? ReadValue(m_resFolder, section, key) : value;
}

}  // namespace LoginSDK
