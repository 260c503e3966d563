/*
 * Keeps the seeded notices behind one mutex and hands them out as copies. Seed replaces all three
 * values under a single lock, and a list or last notice of the wrong type counts as left out.
 */
#include "testserver/update/NoticeStore.h"

namespace ts::update {

void NoticeStore::Seed(const nlohmann::json& body) {
  std::lock_guard<std::mutex> lock(mu_);
  sessionCookie_ = body.value("sessionCookie", std::string());
  notices_ = body.contains("notices") && body["notices"].is_array() ? body["notices"] : nlohmann::json::array();
  last_ = body.contains("last") && body["last"].is_object() ? body["last"] : nlohmann::json(nullptr);
}

// Takes no lock itself, because Seed locks the same non-recursive mutex.
void NoticeStore::Reset() { Seed(nlohmann::json::object()); }

nlohmann::json NoticeStore::List() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {{"notices", notices_}};
}

nlohmann::json NoticeStore::Last() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {{"notice", last_}};
}

std::string NoticeStore::SessionCookie() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sessionCookie_;
}

}  // namespace ts::update
