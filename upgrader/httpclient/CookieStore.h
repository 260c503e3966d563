// The process-wide cookie store of the HTTP client: the cookies transfers
// with the cookie engine collected, and the Cookie header text built from
// them. In memory only; the transfer library's own cookie file is separate.
#pragma once

#include <string>

struct curl_slist;

// Stores or replaces a cookie. An empty name gives false; an empty value
// changes nothing (it does not delete the cookie) and gives true.
bool SetCookie(const std::string& name, const std::string& value);
// The cookies as name "=" value ";" in name order, no spaces. false, with
// out unchanged, when there are none.
bool BuildCookieHeader(std::string& out);
bool GetCookie(const std::string& name, std::string& out);
void ClearCookies();
// Takes the transfer library's cookie list (cookie-file lines: domain,
// subdomain flag, path, secure flag, expiry, name, value, tab-separated),
// stores the last two fields of each entry that has more than one, and frees
// the list.
void ImportCookieList(curl_slist* list);
// Whether any cookie is held.
bool HasCookies();
