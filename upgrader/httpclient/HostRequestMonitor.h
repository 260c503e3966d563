// Counts the requests sent to each host and warns when one host gets 50 or
// more within 2 seconds.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

class HttpHead;

class HostRequestMonitor {
 public:
  // The process's monitor, made on first use.
  static HostRequestMonitor& Instance();

  // Records the request under its host key. The warning receives the
  // list of the host's recent requests when this one is the 50th within
  // 2 seconds, or a text for a request without host; else it is unchanged.
  void CountHostRequest(const std::shared_ptr<HttpHead>& head, std::string& warning);

 private:
  std::mutex m_lock;
  std::multimap<std::string, std::shared_ptr<HttpHead>> m_requests;
};
