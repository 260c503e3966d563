// One batch to the collector over HTTPS.
#pragma once

#include <string>

namespace tessel {

struct UploadTarget {
  std::string collectorHost;  // "host" or "host:port"
  std::string proxy;          // empty: none
};

// Posts the JSON body to the collector; answers the HTTP status, 0 when no
// reply came. The proxy's text appears in no error text.
long PostBatch(const UploadTarget& target, const std::string& body);

}  // namespace tessel
