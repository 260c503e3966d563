/*
 * Keeps the recent requests of each host in a multimap and turns them into a warning text when too
 * many come close together.
 */
#include "upgrader/httpclient/HostRequestMonitor.h"

#include <cstdint>
#include <iterator>

#include "upgrader/httpclient/HttpClock.h"
#include "upgrader/httpclient/HttpHead.h"

namespace {

constexpr std::int64_t kWindowSeconds = 2;
constexpr std::size_t kWarnAt = 50;

}  // namespace

HostRequestMonitor& HostRequestMonitor::Instance() {
  static HostRequestMonitor monitor;
  return monitor;
}

void HostRequestMonitor::CountHostRequest(const std::shared_ptr<HttpHead>& head, std::string& warning) {
  if (!head || head->hostKey.empty()) {
    warning = "Request API without host!!!";
    return;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  const std::int64_t now = HttpClock::UnixSeconds();
  // Equal keys keep their insertion order in a multimap, so first is the earliest recorded
  // request.
  auto [first, last] = m_requests.equal_range(head->hostKey);
  const std::size_t count = static_cast<std::size_t>(std::distance(first, last));
  // The window is judged by the earliest request alone, and the whole group goes at once. With a
  // start time of 100, a request at 102 still counts with it, while one at 103 starts a new group.
  if (count > 0 && first->second->startTime < now - kWindowSeconds) {
    m_requests.erase(first, last);
  } else if (count + 1 >= kWarnAt) {
    std::string text = "Warning : Too many request sent to one host in " + std::to_string(kWindowSeconds) + " seconds\n";
    for (auto it = first; it != last; ++it) {
      const HttpHead& earlier = *it->second;
      text += "[" + earlier.url + "] dispatch time: " + std::to_string(earlier.startTime) + "\n";
      // Bodies may carry secrets: the request's mask applies, as in every log.
      if (!earlier.postData.empty()) {
        text += "post data: " + (earlier.postDataMask ? earlier.postDataMask(earlier.postData) : earlier.postData) + "\n";
      }
    }
    text += "[" + head->url + "]\n";
    warning = text;
    m_requests.erase(first, last);
  }
  // Runs on all paths with a host key, so after an erase this request is the first of the new
  // group.
  m_requests.emplace(head->hostKey, head);
}
