// The sign-in cookies a terms page opens with: the cookie text of the
// sign-in ("name=value; path=/; HttpOnly; ..."), read into cookies.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TermsCookie {
  std::u16string name;
  std::u16string value;
  std::u16string path;
  std::u16string domain;  // empty: the caller's default domain
  bool httpOnly = false;
  bool secure = false;
  std::optional<double> expires;  // seconds since 1970
};

// Every "name[=value]" piece in order; the attribute names path, domain,
// HttpOnly, Secure, SameSite and Expires (exact case) apply to the cookie
// before them (or the first one when they come first); an Expires value
// that is no number is ignored.
std::vector<TermsCookie> ParseTermsCookies(const std::u16string& text);
