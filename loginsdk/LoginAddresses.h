// Login kinds and every address the login component loads or opens: the
// authentication service's login pages, the local first and SSO pages, the
// guest login, and the pages handed to the user's browser.
#pragma once

#include <cstdint>
#include <string>

namespace LoginSDK {

// 0 e-mail or ID, 1 phone, 2 Ribbo ID, 3 Tavvo ID, 4 guest.
using LoginKind = int32_t;

// By the host's last-login mode text, compared exactly; any other text is 0.
LoginKind GetLoginKind(const std::u16string& mode);
bool CanAutoLogin();
bool IsLastEmailLogin();

// The authentication host, the path, "?language=...&serviceCode=...&timezone=
// ...&deviceId=...&addInfo=" and the encoded MAC object.
std::u16string BuildLoginPageUrl(const std::u16string& path);
// The address opened in the user's browser; the login parameter is prepared
// as a typed login id is.
std::u16string BuildExternalBrowserLoginUrl(const std::u16string& path, const std::u16string& loginParam);
std::u16string GetLoginPagePath(LoginKind kind);
std::u16string GetLoginUrl(LoginKind kind, const std::u16string& loginId, const std::u16string& countryCode);
std::u16string BuildIdLoginUrl(const std::u16string& loginId);
std::u16string BuildPhoneNumberLoginUrl(const std::u16string& phoneNumber, const std::u16string& countryCode);
std::u16string BuildRibboLoginUrl();
std::u16string BuildTavvoLoginUrl();
// Trimmed, full-width forms mapped to half-width, percent-encoded.
std::u16string PrepareLoginId(const std::u16string& text);

// The local pages, after "https://" + the local page host + "/".
std::u16string GetFirstPageUrl();
std::u16string GetSsoWaitPageUrl();

// The contact service's guest login with its validation digest.
std::u16string GetGuestLoginUrl();
// SHA-256 hex of prefix, tenant id, domain id, resource id and instance code.
std::string GuestValidationDigest(const std::string& prefix, int64_t tenantId, int64_t domainId,
                                  const std::string& resourceId, int64_t instanceCode);

std::u16string GetFindIdPageUrl();
std::u16string GetPrivacyPageUrl();
std::u16string GetTermsPageUrl();
// Each hands its page to the user's browser; false when that was refused.
bool OpenFindIdPage();
bool OpenPrivacyPage();
bool OpenTermsPage();

}  // namespace LoginSDK
