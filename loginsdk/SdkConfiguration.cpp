/*
 * Holds the one shared set of login parameters: what the host passes in, the server mode chosen
 * from it, window sizes, departments, the key cache and values read once from the machine. The Set
 * methods turn the host's pointers into owned strings under m_lock, and the readers hand out
 * copies, so callers on other threads get no reference into the members. The mutex is not
 * recursive, so code holding it works on the members and calls none of the locking methods.
 * SetAppInfo comes first, since the data folder, server mode and service number it stores steer
 * later calls.
 */
#include "loginsdk/SdkConfiguration.h"

#include <cmath>
#include <utility>

#include "Platform/Window/Dpi.h"
#include "loginsdk/DeviceIdentity.h"
#include "loginsdk/LocalFiles.h"
#include "loginsdk/SdkMessageBox.h"
#include "loginsdk/SdkSettings.h"
#include "loginsdk/SdkUrl.h"
#include "loginsdk/Seed.h"
#include "loginsdk/TextUtil.h"

namespace LoginSDK {
namespace {

// Where the key cache lies in the login cache file: the first key holds the enciphered key id, the
// second the public key as it was given. SetKeyCache, GetKeyCache and ClearKeyCache must agree on
// these names, and a cache written under other names would not be found.
constexpr char16_t kKeyCacheSection[] = u"encryptdata";
constexpr char16_t kKeyIdKey[] = u"comValue1";
constexpr char16_t kPublicKeyKey[] = u"comValue2";

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// A decimal 32-bit number as the C library reads one: blanks, a sign and the
// leading digits; 0 when there are none.
int32_t ReadInt32(const std::u16string& text) {
  // Examples: " -12ab" gives -12, "abc" gives 0, and "99999999999" gives 2147483647.
  size_t i = text.find_first_not_of(u" \t");
  if (i == std::u16string::npos) return 0;
  bool negative = false;
  if (text[i] == u'+' || text[i] == u'-') negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Capping after each digit keeps the 64-bit value from overflowing on long input. The cap is
    // one above INT32_MAX so that -2147483648 can still be reached; a positive value is brought
    // down below.
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// Sizes at scale 1 are 410 by 680 with a maximum width of 690, and fractions are cut off: scale
// 1.25 gives 512, 850 and 862.
void SetWindowSizes(float scale, int32_t& width, int32_t& height, int32_t& maxWidth) {
  width = static_cast<int32_t>(410 * scale);
  height = static_cast<int32_t>(680 * scale);
  maxWidth = static_cast<int32_t>(690 * scale);
}

}  // namespace

// Never destroyed: the statistics sender's detached thread may still read it
// while the program's statics are torn down.
SdkConfiguration& SdkConfiguration::GetInstance() {
  static SdkConfiguration* configuration = new SdkConfiguration;
  return *configuration;
}

SdkConfiguration::SdkConfiguration() = default;

// The key is read from the settings of the given folder at each call and is not kept in a member.
std::string SdkConfiguration::SeedKey(const std::u16string& webFolder) const {
  return Utf16ToUtf8(SdkSettings(webFolder).Get(u"Keys", u"SeedKey"));
}

// The folder is settled first because the settings are read from it, and mode and prefix come from
// those settings. All this is done before the lock is taken, so readers on other threads do not
// wait for it.
void SdkConfiguration::SetAppInfo(const InitBaseInfo& info) {
  std::u16string userDataFolder = Text(info.UserDataFolder);
  if (userDataFolder.empty()) userDataFolder = GetDocumentsFolder() + u"SDKWebView\\";
  const SdkSettings settings(userDataFolder);
  Lumora::LoginServerModeHolder mode;
  Lumora::CreateLoginServerMode(mode, info.ServiceName, info.ServiceMode, settings);
  const std::u16string prefix = settings.Get(u"Pages", u"LocalHostPrefix");

  std::lock_guard<std::mutex> lock(m_lock);
  LoginParameters& p = m_params;
  p.WindowTitle = Text(info.WindowTitle);
  p.language = info.language;
  p.bShowTitle = info.bShowTitle;
  p.ShowKeepLogin = info.ShowKeepLogin;
  p.ShowTerms = info.ShowTerms;
  p.uButtonColor = info.uButtonColor;
  p.ServiceCode = Text(info.ServiceCode);
  p.DeviceId = Text(info.DeviceId);
  p.MacAddress = Text(info.MacAddress);
  p.timeZone = Text(info.timeZone);
  p.AppVersion = Text(info.AppVersion);
  p.ServiceName = info.ServiceName;
  p.ServiceMode = info.ServiceMode;
  p.ShowDevTools = info.ShowDevTools;
  p.WriteLogSelf = info.WriteLogSelf;
  p.UserAgent = Text(info.UserAgent);
  p.InPrivate = info.InPrivate;
  p.UseSysDpi = info.UseSysDpi;
  p.DpiScale = info.DpiScale;
  p.IsLayerStyle = info.IsLayerStyle;
  p.IconPath = Text(info.IconPath);
  p.UserDataFolder = userDataFolder;
  p.PopupStyle = info.PopupStyle;

  // A mode outside 0..3 keeps the one in place.
  if (mode.Get()) m_serverMode.Reset(mode.Take());
  // Computed from the scale just stored, so a height set earlier through SetExtraHeight is lost.
  SetWindowSizes(p.DpiScale, m_windowWidth, m_windowHeight, m_maxWidth);

  // For services 0 to 3 the edition decides these two options and overrides what the host passed,
  // so this must come after the copies above. Other services, such as 4, keep the host's values.
  switch (p.ServiceName) {
    case 1: p.ShowKeepLogin = true; p.ShowTerms = true; break;
    case 2: p.ShowKeepLogin = true; p.ShowTerms = false; break;
    case 0:
    case 3: p.ShowKeepLogin = false; p.ShowTerms = false; break;
    default: break;
  }

  // Asks m_serverMode and not the class's own GetAuthHost, which would need the lock already held
  // here. It runs after the mode was replaced, so the name belongs to the new one.
  std::u16string host = m_serverMode.GetAuthHost();
  ReplaceAll(host, u"https://", u"");
  // A host name: the web view serves the local pages under it, whatever port
  // the authentication host listens on.
  host = host.substr(0, host.find_first_of(u":/"));
  m_localPageHost = prefix + host;
}

// Only the proxy flags and the timeouts are kept; host, port, user name and password of the proxy
// are not copied here.
void SdkConfiguration::SetNetInfo(const NetInfo& info) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_params.bUseSocks5Proxy = info.bUseSocks5Proxy;
  m_params.bUseHttpProxy = info.bUseHttpProxy;
  m_params.iNetTimeOut = info.iNetTimeOut;
  m_params.iNetConnectTimeOut = info.iNetConnectTimeOut;
}

// Relies on the ServiceName that SetAppInfo stored. Null pointers become empty strings, so each
// call replaces the whole record of the last login.
void SdkConfiguration::SetLastLoginInfo(const LastSuccessInfo& info) {
  bool incomplete = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    LoginParameters& p = m_params;
    p.LastLoginEmail = Text(info.LastLoginEmail);
    p.LastLoginPhoneNumber = Text(info.LastLoginPhoneNumber);
    p.LastLoginCountryNumber = Text(info.LastLoginCountryNumber);
    p.LastLoginMode = Text(info.LastLoginMode);
    p.KelmoLoginIDList = Text(info.KelmoLoginIDList);
    p.IsAutoLogin = info.IsAutoLogin;
    p.Reserved = info.Reserved;
    p.SuccessLoginUrl = Text(info.SuccessLoginUrl);
    p.Cookie = Text(info.Cookie);
    p.userIdNo = Text(info.userIdNo);
    p.domainID = Text(info.domainID);
    // Tab 0 needs both the mode "email" and an address of more than three characters; otherwise it
    // is tab 1. Services other than 4 leave InitialTab as it was.
    if (p.ServiceName == 4) p.InitialTab = p.LastLoginMode == u"email" && p.LastLoginEmail.size() > 3 ? 0 : 1;
    // Automatic login needs both ids. When one is missing they are looked up in the login address,
    // whose non-empty values also replace an id the host did pass. If the address lacks them too,
    // the ids stay as they are and no message is shown; the message is only for an address of nine
    // characters or fewer.
    if (p.IsAutoLogin && (p.userIdNo.empty() || p.domainID.empty())) {
      if (p.SuccessLoginUrl.size() > 9) {
        SdkUrl url = SdkUrl::Parse(p.SuccessLoginUrl);
        url.ParseQuery();
        if (auto v = url.GetParam(u"domainId"); !v.empty()) p.domainID = v;
        if (auto v = url.GetParam(u"userIdNo"); !v.empty()) p.userIdNo = v;
      } else {
        incomplete = true;
      }
    }
  }
  // Shown without the lock: the box runs a modal loop.
  if (incomplete) SdkMessageBox(u"Auto Login parameter not full!", u"Error");
}

// The structure's fields count only while the address has at most 50 characters. With a longer one
// all five are taken from its query, and a number whose parameter comes back empty becomes 0 even
// if the host passed one.
void SdkConfiguration::SetGuestInfo(const GuestLoginInfo& info) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_guest.m_resourceId = Text(info.m_resourceId);
  m_guest.m_nTenantid = info.m_nTenantid;
  m_guest.m_nCategory = info.m_nCategory;
  m_guest.m_nDomainid = info.m_nDomainid;
  m_guest.m_nInstancecode = info.m_nInstancecode;
  m_guest.m_strUrl = Text(info.m_strUrl);
  if (m_guest.m_strUrl.size() <= 50) return;
  SdkUrl url = SdkUrl::Parse(m_guest.m_strUrl);
  url.ParseQuery();
  m_guest.m_resourceId = url.GetParam(u"resourceId");
  m_guest.m_nTenantid = ReadInt32(url.GetParam(u"tenantid"));
  m_guest.m_nCategory = ReadInt32(url.GetParam(u"category"));
  m_guest.m_nDomainid = ReadInt32(url.GetParam(u"domainid"));
  m_guest.m_nInstancecode = ReadInt32(url.GetParam(u"instanceCode"));
}

// Cookie, SuccessLoginUrl, userIdNo and domainID are kept. GetSelectedDepartment can therefore
// still find a department in the services, but loses its fallback to LastLoginCountryNumber.
void SdkConfiguration::ForgetLastLogin() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_params.LastLoginEmail.clear();
  m_params.LastLoginPhoneNumber.clear();
  m_params.LastLoginCountryNumber.clear();
  m_params.LastLoginMode.clear();
  m_params.KelmoLoginIDList.clear();
  m_params.IsAutoLogin = false;
  m_params.Reserved = false;
  m_params.InitialTab = 1;
}

void SdkConfiguration::ClearAutoLogin() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_params.IsAutoLogin = false;
}

void SdkConfiguration::SetLoginIdList(const std::u16string& list) {
  Locked([&] { m_params.KelmoLoginIDList = list; });
}

void SdkConfiguration::SetDomainId(const std::u16string& id) {
  Locked([&] { m_params.domainID = id; });
}

void SdkConfiguration::SetUserIdNo(const std::u16string& id) {
  Locked([&] { m_params.userIdNo = id; });
}

// Only the factor changes. The stored window sizes keep the old scale until ResetWindowSizes or
// SetExtraHeight computes them again.
void SdkConfiguration::SetDpiScale(float scale) {
  Locked([&] { m_params.DpiScale = scale; });
}

// Takes over the caller's entries and leaves the caller with an empty vector. The clear is needed
// because a moved-from vector is not guaranteed to be empty.
void SdkConfiguration::SetConnectionServices(std::vector<ConnectionService>& services) {
  std::vector<ConnectionService> taken = std::move(services);
  services.clear();
  std::lock_guard<std::mutex> lock(m_lock);
  m_connectionServices = std::move(taken);
}

void SdkConfiguration::SetDepartmentResult(int32_t result) {
  Locked([&] { m_departmentResult = result; });
}

// The key id is enciphered before it is stored, so neither the member nor the file holds it in
// plain. Folder and cipher are obtained before the lock, as GetUserDataFolder takes it too.
void SdkConfiguration::SetKeyCache(const std::string& keyId, const std::string& publicKey) {
  const std::u16string folder = GetUserDataFolder();
  const std::string cipher = SeedTextCipher(keyId, SeedKey(folder), true);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_keyIdCipher = cipher;
    m_serverPublicKey = publicKey;
  }
  if (folder.empty()) return;  // before the application information: no file yet
  WriteLoginCacheValue(kKeyCacheSection, kKeyIdKey, cipher, folder);
  WriteLoginCacheValue(kKeyCacheSection, kPublicKeyKey, publicKey, folder);
}

// Tries memory first, then the file, and keeps what the file gave for the next call. On false the
// output arguments are untouched.
bool SdkConfiguration::GetKeyCache(std::string& keyId, std::string& publicKey) {
  std::string cipher, key;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    cipher = m_keyIdCipher;
    key = m_serverPublicKey;
  }
  const std::u16string folder = GetUserDataFolder();
  // If either half is missing, both are read again, so that a key id from memory is not paired
  // with a public key from the file.
  if ((cipher.empty() || key.empty()) && !folder.empty()) {
    cipher = ReadLoginCacheValue(kKeyCacheSection, kKeyIdKey, folder);
    key = ReadLoginCacheValue(kKeyCacheSection, kPublicKeyKey, folder);
    std::lock_guard<std::mutex> lock(m_lock);
    m_keyIdCipher = cipher;
    m_serverPublicKey = key;
  }
  if (cipher.empty() || key.empty()) return false;
  const std::string deciphered = SeedTextCipher(cipher, SeedKey(folder), false);
  // An empty result counts as no cache, so a key id that cannot be deciphered is not handed out.
  if (deciphered.empty()) return false;
  keyId = deciphered;
  publicKey = key;
  return true;
}

// Memory and file must both be emptied: with only the members cleared, the next GetKeyCache would
// read the old pair back from the file. Empty values are written because GetKeyCache treats them
// as absent. The encrypted device id goes along with the keys.
void SdkConfiguration::ClearKeyCache() {
  const std::u16string folder = GetUserDataFolder();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_keyIdCipher.clear();
    m_serverPublicKey.clear();
    m_encryptedDeviceId.clear();
  }
  if (folder.empty()) return;
  WriteLoginCacheValue(kKeyCacheSection, kKeyIdKey, "", folder);
  WriteLoginCacheValue(kKeyCacheSection, kPublicKeyKey, "", folder);
}

void SdkConfiguration::SetEncryptedDeviceId(const std::string& text) {
  Locked([&] { m_encryptedDeviceId = text; });
}

// Also undoes an extra height set through SetExtraHeight.
void SdkConfiguration::ResetWindowSizes() {
  Locked([&] { SetWindowSizes(m_params.DpiScale, m_windowWidth, m_windowHeight, m_maxWidth); });
}

void SdkConfiguration::SetExtraHeight(int32_t extra) {
  // The extra is in unscaled units and is added before scaling: 40 at scale 1.5 gives 720 * 1.5 =
  // 1080. Each call starts from 680 again, so extras do not add up.
  Locked([&] { m_windowHeight = static_cast<int32_t>((extra + 680) * m_params.DpiScale); });
}

int32_t SdkConfiguration::GetLanguage() const { return Locked([&] { return m_params.language; }); }

std::u16string SdkConfiguration::GetLanguageTag() const {
  switch (GetLanguage()) {
    case 1: return u"ko-KR";
    case 2: return u"zh-CN";
    case 3: return u"zh-TW";
    case 4: return u"ja-JP";
    default: return u"en-US";
  }
}

// Uses the same language numbers as GetLanguageTag in another spelling; a language added to one
// belongs in both.
std::u16string SdkConfiguration::GetLanguageCode() const {
  switch (GetLanguage()) {
    case 1: return u"ko_kr";
    case 2: return u"zh_cn";
    case 3: return u"zh_tw";
    case 4: return u"ja_jp";
    default: return u"en_us";
  }
}

std::u16string SdkConfiguration::GetFontFace() const {
  return GetLanguage() == 1 ? u"Segoe UI" : u"microsoft yahei";
}

int32_t SdkConfiguration::GetFontCharset() const {
  switch (GetLanguage()) {
    case 1: return 129;
    case 4: return 128;
    default: return 1;
  }
}

std::u16string SdkConfiguration::GetImageFolderName(float scale) {
  // NaN fails every comparison below and would end up with the largest images, so it is caught
  // first. Other scales take the next set that is not smaller: 1.1 gives image_120_dpi, and
  // anything above 2 gives image_288_dpi.
  if (std::isnan(scale)) return {};
  if (scale <= 1.0f) return u"image_96_dpi";
  if (scale <= 1.25f) return u"image_120_dpi";
  if (scale <= 1.5f) return u"image_144_dpi";
  if (scale <= 2.0f) return u"image_192_dpi";
  return u"image_288_dpi";
}

UINT SdkConfiguration::GetDpi(HWND window) const {
  // Both values are read under one lock so that they belong together, and the window is asked
  // after it is released. Without UseSysDpi the window plays no part: scale 1.25 gives 120.
  const auto [useSysDpi, scale] = Locked([&] { return std::pair(m_params.UseSysDpi, m_params.DpiScale); });
  return useSysDpi ? GetDpiForWindow(window) : static_cast<UINT>(scale * 96);
}

// Converts a length given for 96 dpi and cuts off the fraction: 410 at 120 dpi is 512.5 and gives
// 512.
int32_t SdkConfiguration::Scale(HWND window, int32_t length) const {
  return static_cast<int32_t>(static_cast<float>(GetDpi(window)) * static_cast<float>(length) / 96.0f);
}

// Width and height are read under one lock, so they come from the same update.
void SdkConfiguration::GetWindowSize(int32_t& width, int32_t& height) const {
  std::lock_guard<std::mutex> lock(m_lock);
  width = m_windowWidth;
  height = m_windowHeight;
}

int32_t SdkConfiguration::GetMaxWidth() const { return Locked([&] { return m_maxWidth; }); }

bool SdkConfiguration::GetUseSysDpi() const { return Locked([&] { return m_params.UseSysDpi; }); }

bool SdkConfiguration::GetIsLayerStyle() const { return Locked([&] { return m_params.IsLayerStyle; }); }

bool SdkConfiguration::GetWriteLogSelf() const { return Locked([&] { return m_params.WriteLogSelf; }); }

float SdkConfiguration::GetDpiScale() const { return Locked([&] { return m_params.DpiScale; }); }

std::u16string SdkConfiguration::GetWindowTitle() const {
  return Locked([&] { return m_params.WindowTitle.empty() ? m_serverMode.GetProductName() : m_params.WindowTitle; });
}

std::u16string SdkConfiguration::GetDeviceId() const { return Locked([&] { return m_params.DeviceId; }); }

std::u16string SdkConfiguration::GetLocalPageHost() const { return Locked([&] { return m_localPageHost; }); }

std::u16string SdkConfiguration::GetUserDataFolder() const { return Locked([&] { return m_params.UserDataFolder; }); }

// The default "one_pc" applies only here; GetServiceCodeUtf8 and GetStatisticsAppType return an
// empty text when the host gave no code.
std::u16string SdkConfiguration::GetServiceCodeOrDefault() const {
  return Locked([&] { return m_params.ServiceCode.empty() ? u"one_pc" : m_params.ServiceCode; });
}

std::string SdkConfiguration::GetServiceCodeUtf8() const {
  return Locked([&] { return Utf16ToUtf8(m_params.ServiceCode); });
}

std::string SdkConfiguration::GetStatisticsAppType() const {
  const std::string code = GetServiceCodeUtf8();
  return code == "drive_client" ? "orbdrive" : code;
}

// Uses the host's MacAddress if there is one, otherwise the adapters. A non-empty result is kept
// for good, so a later SetAppInfo with another address does not change it; an empty one is looked
// up again at the next call.
std::string SdkConfiguration::GetMachineId() {
  std::u16string host;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_machineId.empty()) return m_machineId;
    host = m_params.MacAddress;
  }
  // Read the adapters without the lock; a concurrent first reader stores the same text.
  const std::string id = host.empty() ? GetMacAddress("") : Utf16ToUtf8(host);
  std::lock_guard<std::mutex> lock(m_lock);
  // Tested again because another thread may have stored a value while the lock was free; the first
  // one stored stays and is what both return.
  if (m_machineId.empty()) m_machineId = id;
  return m_machineId;
}

// Works like GetMachineId: the adapters are read without the lock, and the first non-empty list is
// kept.
std::string SdkConfiguration::GetMacList() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_macList.empty()) return m_macList;
  }
  const std::string list = GetMacAddress();
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_macList.empty()) m_macList = list;
  return m_macList;
}

bool SdkConfiguration::IsGovDepartmentListEmpty() const {
  return Locked([&] { return m_params.ServiceName == 4 && m_connectionServices.empty(); });
}

std::vector<ConnectionService> SdkConfiguration::GetConnectionServices() const {
  return Locked([&] { return m_connectionServices; });
}

// Looks for the service whose domainId equals the stored domainID and returns its mailDomain as
// the code. On false, code and name are left as the caller had them.
bool SdkConfiguration::GetSelectedDepartment(std::u16string& code, std::u16string& name) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_params.domainID.empty()) return false;
  for (const ConnectionService& service : m_connectionServices)
    if (service.domainId == m_params.domainID) {
      code = service.mailDomain;
      name = service.serviceName;
      return true;
    }
  // The fallback reads the last login's country number as code@name: "ab.c@Office" gives "ab.c"
  // and "Office". A text of three characters or fewer, such as "82", or one with two @ signs does
  // not pass.
  if (m_params.LastLoginCountryNumber.size() > 3) {
    const auto parts = SplitByChar(m_params.LastLoginCountryNumber, u'@');
    if (parts.size() == 2) {
      code = parts[0];
      name = parts[1];
      return true;
    }
  }
  return false;
}

int32_t SdkConfiguration::GetDepartmentResult() const { return Locked([&] { return m_departmentResult; }); }

std::string SdkConfiguration::GetEncryptedDeviceId() const { return Locked([&] { return m_encryptedDeviceId; }); }

GuestParameters SdkConfiguration::GetGuestInfo() const { return Locked([&] { return m_guest; }); }

// A copy of all parameters from one moment. Code that needs several fields to agree should take
// this, as separate readers can see different updates.
LoginParameters SdkConfiguration::Snapshot() const { return Locked([&] { return m_params; }); }

// Generates a reader that forwards to the method of the same name on m_serverMode under the lock,
// so a name listed below must exist in both classes.
#define KD_MODE_READER(Type, Name) \
  Type SdkConfiguration::Name() const { return Locked([&] { return m_serverMode.Name(); }); }
KD_MODE_READER(std::u16string, GetAuthHost)
KD_MODE_READER(std::u16string, GetLoginHost)
KD_MODE_READER(std::u16string, GetContactHost)
KD_MODE_READER(std::u16string, GetCommonHost)
KD_MODE_READER(std::u16string, GetStatsHost)
KD_MODE_READER(std::u16string, GetServiceDomain)
KD_MODE_READER(std::u16string, GetProductName)
KD_MODE_READER(bool, IsAdminGovEdition)
KD_MODE_READER(bool, IsCorporateEdition)
KD_MODE_READER(bool, IsCorporateOrAdminGovEdition)
KD_MODE_READER(bool, IsRibboEdition)
#undef KD_MODE_READER

int32_t SdkConfiguration::GetServerModeNumber() const {
  // The holder may have no mode yet, as SetAppInfo only stores one it could create; -1 then stands
  // for none.
  return Locked([&] { return m_serverMode.Get() ? m_serverMode.Get()->GetModeNumber() : -1; });
}

}  // namespace LoginSDK
