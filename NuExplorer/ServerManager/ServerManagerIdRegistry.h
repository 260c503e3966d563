// The process-unique 64-bit ids from which the account layer forms each
// server manager's id string (formatted "{:012X}").
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class ServerManagerIdRegistry {
 public:
  static ServerManagerIdRegistry& GetInstance();

  // {ids issued so far including this one, the new id}. The id is the last
  // eight bytes of a new GUID read as a little-endian number (a random
  // number below 2^48 when no GUID can be made), never one issued before.
  std::pair<std::uint64_t, std::uint64_t> IssueId();

  ServerManagerIdRegistry() = default;
  ServerManagerIdRegistry(const ServerManagerIdRegistry&) = delete;
  ServerManagerIdRegistry& operator=(const ServerManagerIdRegistry&) = delete;

 private:
  std::vector<std::uint64_t> m_issued;
  std::mutex m_mutex;
};
