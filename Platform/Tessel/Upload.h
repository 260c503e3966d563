// One batch to the collector over HTTPS.
#pragma once

#include <atomic>
#include <string>

namespace tessel {

struct UploadTarget {
  std::string collectorHost;  // "host" or "host:port"
  std::string proxy;          // empty: none
};

// Readies the HTTP library once per process (and with it the TLS library,
// whose exit-time clean-up then runs after anything registered later).
void InitUploads();

// Posts the JSON body to the collector; answers the HTTP status, 0 when no
// reply came or `stop` became true meanwhile (the transfer is cut at once).
long PostBatch(const UploadTarget& target, const std::string& body, const std::atomic<bool>& stop);

}  // namespace tessel
