// The notice service's state: the notice list, the last update notice and
// the session cookie a signed-in request must carry, as the control API
// seeds them.
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace ts::update {

class NoticeStore {
 public:
  // {"sessionCookie", "notices":[…], "last":{…}|null}; a member left out is
  // emptied.
  void Seed(const nlohmann::json& body);
  void Reset();
  nlohmann::json List() const;
  nlohmann::json Last() const;
  // Empty: every request is served.
  std::string SessionCookie() const;

 private:
  mutable std::mutex mu_;
  std::string sessionCookie_;
  nlohmann::json notices_ = nlohmann::json::array();
  nlohmann::json last_ = nullptr;
};

}  // namespace ts::update
