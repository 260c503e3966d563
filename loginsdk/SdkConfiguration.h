// The login component's process-wide configuration: what the host handed
// over, the values derived from it, and the small caches of the REST client.
// Every member is read and written under one lock, so worker threads and the
// user-interface thread see whole values.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "loginsdk/LoginSdkTypes.h"
#include "loginsdk/LoginServerMode.h"

namespace LoginSDK {

// The login parameters, copied as one block by the REST calls and address
// builders (Snapshot).
struct LoginParameters {
  bool bShowTitle = false;
  std::u16string WindowTitle;
  std::u16string IconPath;
  bool ShowKeepLogin = true;
  bool ShowTerms = true;
  uint32_t uButtonColor = 0x00FFD70B;
  int32_t language = 2;
  std::u16string ServiceCode;
  int32_t ServiceName = 0;
  int32_t ServiceMode = 0;
  std::u16string DeviceId;
  std::u16string MacAddress;
  std::u16string timeZone;
  std::u16string AppVersion;
  std::u16string UserAgent;
  bool ShowDevTools = false;
  bool WriteLogSelf = false;
  bool InPrivate = false;
  bool UseSysDpi = true;
  float DpiScale = 1.0f;
  std::u16string LastLoginEmail;
  std::u16string LastLoginPhoneNumber;
  std::u16string LastLoginCountryNumber;
  std::u16string LastLoginMode;
  std::u16string KelmoLoginIDList;
  bool IsAutoLogin = false;
  bool Reserved = false;  // the record's second flag, not read
  bool AwayCheck = true;  // the cookie refresh's away check; nothing changes it
  std::u16string SuccessLoginUrl;
  std::u16string Cookie;
  int32_t InitialTab = 1;  // the first page's tab (edition 4)
  std::u16string userIdNo;
  std::u16string domainID;
  bool IsLayerStyle = false;
  std::u16string UserDataFolder;
  int32_t PopupStyle = 0;
  bool bUseSocks5Proxy = false;
  bool bUseHttpProxy = false;
  int32_t iNetTimeOut = 6;
  int32_t iNetConnectTimeOut = 5;
};

struct GuestParameters {
  std::u16string m_resourceId;
  int64_t m_nTenantid = 0;
  int64_t m_nCategory = 0;
  int64_t m_nDomainid = 0;
  int64_t m_nInstancecode = 0;
  std::u16string m_strUrl;
};

struct ConnectionService {
  std::u16string domainId;
  std::u16string mailDomain;
  std::u16string serviceKey;
  std::u16string serviceName;
};

class SdkConfiguration {
 public:
  // The process's object, made on first use.
  static SdkConfiguration& GetInstance();
  SdkConfiguration();
  SdkConfiguration(const SdkConfiguration&) = delete;
  SdkConfiguration& operator=(const SdkConfiguration&) = delete;

  // Setters of the C interface.
  void SetAppInfo(const InitBaseInfo& info);
  void SetNetInfo(const NetInfo& info);
  void SetLastLoginInfo(const LastSuccessInfo& info);
  void SetGuestInfo(const GuestLoginInfo& info);

  void ForgetLastLogin();
  // The stored session is gone (the login panel's session-deleted path).
  void ClearAutoLogin();
  void SetLoginIdList(const std::u16string& list);
  void SetDomainId(const std::u16string& id);
  void SetUserIdNo(const std::u16string& id);
  void SetDpiScale(float scale);
  // Takes the list over; the caller's is left empty.
  void SetConnectionServices(std::vector<ConnectionService>& services);
  void SetDepartmentResult(int32_t result);
  // Enciphers the key id, keeps both and writes them to the login cache file.
  void SetKeyCache(const std::string& keyId, const std::string& publicKey);
  void SetEncryptedDeviceId(const std::string& text);
  // Empties the key id, the server public key (in memory and in the login
  // cache file) and the encrypted device id.
  void ClearKeyCache();
  void ResetWindowSizes();
  void SetExtraHeight(int32_t extra);

  int32_t GetLanguage() const;
  std::u16string GetLanguageTag() const;
  std::u16string GetLanguageCode() const;
  std::u16string GetFontFace() const;
  int32_t GetFontCharset() const;
  // The image folder for a display scale; "" when the scale is not a number.
  static std::u16string GetImageFolderName(float scale);
  // The window's DPI with UseSysDpi, else the fixed scale's (truncated).
  UINT GetDpi(HWND window) const;
  // length at the window's DPI, truncated.
  int32_t Scale(HWND window, int32_t length) const;
  void GetWindowSize(int32_t& width, int32_t& height) const;
  int32_t GetMaxWidth() const;
  bool GetUseSysDpi() const;
  bool GetIsLayerStyle() const;
  bool GetWriteLogSelf() const;
  float GetDpiScale() const;
  std::u16string GetWindowTitle() const;
  std::u16string GetCaptionText() const { return {}; }
  std::u16string GetDeviceId() const;
  std::u16string GetLocalPageHost() const;
  std::u16string GetUserDataFolder() const;
  std::u16string GetServiceCodeOrDefault() const;
  std::string GetServiceCodeUtf8() const;
  std::string GetStatisticsAppType() const;
  std::string GetMachineId();
  std::string GetMacList();
  bool IsGovDepartmentListEmpty() const;
  std::vector<ConnectionService> GetConnectionServices() const;
  bool GetSelectedDepartment(std::u16string& code, std::u16string& name) const;
  int32_t GetDepartmentResult() const;
  // False when the cache is empty or cannot be deciphered.
  bool GetKeyCache(std::string& keyId, std::string& publicKey);
  std::string GetEncryptedDeviceId() const;
  GuestParameters GetGuestInfo() const;
  LoginParameters Snapshot() const;

  // The server mode; the accessors answer "" while there is none.
  std::u16string GetAuthHost() const;
  std::u16string GetLoginHost() const;
  std::u16string GetContactHost() const;
  std::u16string GetCommonHost() const;
  std::u16string GetStatsHost() const;
  std::u16string GetServiceDomain() const;
  std::u16string GetProductName() const;
  int32_t GetServerModeNumber() const;  // -1 without a mode
  bool IsAdminGovEdition() const;
  bool IsCorporateEdition() const;
  bool IsCorporateOrAdminGovEdition() const;
  bool IsRibboEdition() const;

 private:
  std::string SeedKey(const std::u16string& webFolder) const;
  template <class F>
  auto Locked(F&& f) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return f();
  }

  mutable std::mutex m_lock;
  LoginParameters m_params;
  GuestParameters m_guest;
  Lumora::LoginServerModeHolder m_serverMode;
  std::string m_machineId;
  std::string m_macList;
  int32_t m_windowWidth = 0;
  int32_t m_windowHeight = 0;
  int32_t m_maxWidth = 0;
  std::u16string m_localPageHost;
  std::vector<ConnectionService> m_connectionServices;
  int32_t m_departmentResult = 200;
  std::string m_keyIdCipher;
  std::string m_serverPublicKey;
  std::string m_encryptedDeviceId;
};

}  // namespace LoginSDK
