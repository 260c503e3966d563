/*
 * Moves a settings store between memory and its enciphered file, and picks the proxy in effect.
 * Load deciphers the file, lends the text to Parse through the raw-text members, then has the
 * derived class fill its members in ApplyLoadedValues. Save runs the other way, from Serialize
 * through the cipher to the path Load remembered, so Load has to come first.
 */
#include "NuExplorer/Settings/BaseSettingManager.h"

#include <memory>
#include <string>

#include "NuExplorer/Settings/SettingsCipher.h"
#include "OrbCommon/FileUtil.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/Proxy.h"
#include "Platform/MFC/CStringFmt.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PrivateFile.h"
#include "security/SecureWipe.h"

namespace OrbSettingsMgr {
namespace {

// Wipes a text that held settings (credentials among them) when it goes.
struct WipedText {
  std::string bytes;
  ~WipedText() { OrbSecurity::SecureWipe(bytes.data(), bytes.size()); }
};

}  // namespace

BaseSettingManager::BaseSettingManager(CString storeName)
    : m_strStoreName(std::move(storeName)),
      m_nAutoRun(0),
      m_nAutoLogin(0),
      m_nUseMount(1),
      m_nLoaded(0),
      m_nUseSystemProxy(0),
      m_nUseProxy(0) {}

BaseSettingManager::~BaseSettingManager() = default;

int BaseSettingManager::IsAutoRunEnabled() { return m_nAutoRun; }
int BaseSettingManager::SupportsLoginOptions() { return 0; }
int BaseSettingManager::SupportsDriveOptions() { return 0; }

int BaseSettingManager::Save() {
  // Serialize takes this lock again, as Parse does under Load, so the lock must be re-entrant for
  // its thread.
  OrbCommon::CLockGuard guard(&m_storeLock);
  WipedText plain;
  plain.bytes = Platform::Utf16ToAnsi(Serialize().Str());
  AesKeyBlock block;
  {
    // The inner block wipes the key material as soon as the key is built, before the enciphering
    // and the file write.
    WipedText material;
    material.bytes = SettingsKeyMaterial(m_strStoreName);
    MakeSettingsKey(block, material.bytes);
  }
  const std::string cipher = EncipherSettings(block, plain.bytes);
  const DWORD error = Platform::WritePrivateFile(m_strFilePath.Str(), cipher);
  if (error != ERROR_SUCCESS) {
    OrbLogger(u"Settings").Error("Cannot write the settings file \"{}\": error {}", m_strFilePath, error);
    return 0;
  }
  return 1;
}

void BaseSettingManager::Load(CString filePath) {
  OrbCommon::CLockGuard guard(&m_storeLock);
  m_strFilePath = std::move(filePath);
  std::int64_t size = 0;
  std::unique_ptr<BYTE, void (*)(BYTE*)> data(ReadWholeFile(m_strFilePath, size),
                                              [](BYTE* p) { ::operator delete(p); });
  WipedText plain;
  if (data && size > 0) {
    AesKeyBlock block;
    WipedText material;
    material.bytes = SettingsKeyMaterial(m_strStoreName);
    MakeSettingsKey(block, material.bytes);
    plain.bytes = DecipherSettings(
        block, std::string_view(reinterpret_cast<const char*>(data.get()), static_cast<std::size_t>(size)));
    OrbSecurity::SecureWipe(data.get(), static_cast<std::size_t>(size));
  }
  // These members only borrow the buffer of plain, which dies with this call, so they are reset
  // right after Parse. Without file data the length is 0 and Parse adds nothing.
  m_pRawText = reinterpret_cast<const BYTE*>(plain.bytes.data());
  m_nRawLength = static_cast<INT32>(plain.bytes.size());
  Parse();
  m_pRawText = nullptr;
  m_nRawLength = 0;
  ApplyLoadedValues();
}

ProxyInfo BaseSettingManager::GetProxyInfo() const {
  OrbCommon::CLockGuard guard(&m_storeLock);
  // The system proxy wins when both switches are on. Its type stays empty, which ToNetworkProxy
  // maps to kind 0.
  if (m_nUseSystemProxy) {
    ProxyInfo info;
    OrbNetwork::GetSystemProxy(info.server, info.port);
    info.userName = m_strSystemProxyUsername;
    info.password = m_strSystemProxyPassword;
    return info;
  }
  if (m_nUseProxy) return m_proxyInfo;
  return ProxyInfo();
}

}  // namespace OrbSettingsMgr
