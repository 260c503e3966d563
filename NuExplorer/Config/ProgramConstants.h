// Small read-only tables of the main program: the proxy kinds, the server
// operations whose "not found" replies are expected, the user-interface font
// faces and the login component's constants.
#pragma once

#include <map>
#include <set>
#include <string>

#include "Platform/MFC/CString.h"

// 0 "HTTP/HTTPS", 1 "SOCKS".
const std::map<int, std::string>& ProxyKindNames();
// The name of a kind; a kind outside the table gives kind 0's name.
std::string GetProxyKindName(int kind);
// The kind of an exactly matching name (case-sensitive); 0 for any other.
int GetProxyKindByName(const std::string& name);

// The operations whose 404 replies are not logged as errors.
const std::set<CString>& QuietNotFoundOperations();

extern const CString DialogFontFace;
extern const CString ControlFontFace;
extern const CString FallbackFontFace;

extern const CString LoginLocalPage;
// Page ids by the login component's service type 0 to 4; empty outside.
CString LoginPageId(int serviceType);
CString SsoLoginPageId(int serviceType);
extern const char* const DomainVerifyPath;
extern const char* const StatisticsHistoryPath;
// The "language=" values by the login component's language index 0 to 4;
// empty outside.
CString LoginLanguageCode(int index);
extern const char* const Base64Alphabet;
