/*
 * Keeps one map of cookies for the process, with the Cookie header text cached beside it. Changes
 * to the map clear the text, and BuildCookieHeader joins it again when next asked; a shared mutex
 * lets lookups run side by side.
 */
#include "upgrader/httpclient/CookieStore.h"

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "upgrader/StringUtil.h"

namespace {

struct Store {
  std::shared_mutex lock;
  std::map<std::string, std::string> cookies;
  std::string headerText;  // empty: not built
};

Store& TheStore() {
  static Store store;
  return store;
}

}  // namespace

bool SetCookie(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  if (value.empty()) return true;
  Store& s = TheStore();
  std::unique_lock<std::shared_mutex> guard(s.lock);
  s.cookies[name] = value;
  // Must go with each change to the map, or BuildCookieHeader would keep returning the old text.
  s.headerText.clear();
  return true;
}

bool BuildCookieHeader(std::string& out) {
  Store& s = TheStore();
  // An exclusive lock although this looks like a read, because it may fill headerText.
  std::unique_lock<std::shared_mutex> guard(s.lock);
  if (s.headerText.empty()) {
    for (const auto& [name, value] : s.cookies) s.headerText += name + "=" + value + ";";
  }
  if (s.headerText.empty()) return false;
  out = s.headerText;
  return true;
}

bool GetCookie(const std::string& name, std::string& out) {
  Store& s = TheStore();
  std::shared_lock<std::shared_mutex> guard(s.lock);
  auto it = s.cookies.find(name);
  if (it == s.cookies.end()) return false;
  out = it->second;
  return true;
}

void ClearCookies() {
  Store& s = TheStore();
  std::unique_lock<std::shared_mutex> guard(s.lock);
  s.headerText.clear();
  s.cookies.clear();
}

bool HasCookies() {
  Store& s = TheStore();
  std::shared_lock<std::shared_mutex> guard(s.lock);
  return !s.cookies.empty();
}

// Takes ownership of the list, so the caller must not use it afterwards; a null list is fine.
// Entries with an empty name or value are passed to SetCookie, which stores nothing for them.
void ImportCookieList(curl_slist* list) {
  for (curl_slist* entry = list; entry != nullptr; entry = entry->next) {
    if (entry->data == nullptr || entry->data[0] == '\0') continue;
    const std::vector<std::string> fields = StringUtil::Split(entry->data, "\t", false);
    if (fields.size() > 1) SetCookie(fields[fields.size() - 2], fields.back());
  }
  curl_slist_free_all(list);
}
