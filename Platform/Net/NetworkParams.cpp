/*
 * Fills a FIXED_INFO from gethostname and the name servers of the resolver file, as one block: the
 * record, then one IP_ADDR_STRING for each server after the first. GetNetworkParams reads the file
 * afresh on each call, so the size needed can grow between the sizing call and the filling one.
 * The file's path is shared between threads under g_lock, and ResolvConf hands out a copy of it.
 */
#include "Platform/Net/NetworkParams.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/Net/Adapters.h"
#include "Platform/Win32/Error.h"

namespace {

std::mutex g_lock;
std::string g_resolvConf;  // guarded by g_lock

std::string ResolvConf() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_resolvConf.empty() ? std::string("/etc/resolv.conf") : g_resolvConf;
}

// Cuts the text to capacity - 1 characters so that the closing zero fits; capacity must be at
// least 1, since 0 would wrap around.
void CopyText(char* out, std::size_t capacity, const std::string& text) {
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> servers;
  if (!Platform::GetSystemDnsServers(servers, ResolvConf().c_str())) return ERROR_FILE_NOT_FOUND;
  // Three servers need room for two further entries, as the first sits in DnsServerList.
  const std::size_t further = servers.size() > 1 ? servers.size() - 1 : 0;
  const ULONG needed = static_cast<ULONG>(sizeof(FIXED_INFO) + further * sizeof(IP_ADDR_STRING));
  if (!info || *size < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  // Leaves the last entry's Next null, which ends the list, and the fields not filled below zero.
  std::memset(info, 0, needed);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string hostName = host;
  std::string domain;
  // Splits at the first dot: "pc.example.org" gives host "pc" and domain "example.org"; without a
  // dot the domain stays empty.
  if (const std::size_t dot = hostName.find('.'); dot != std::string::npos) {
    domain = hostName.substr(dot + 1);
    hostName.resize(dot);
  }
  CopyText(info->HostName, sizeof info->HostName, hostName);
  CopyText(info->DomainName, sizeof info->DomainName, domain);
  auto* extra = reinterpret_cast<IP_ADDR_STRING*>(info + 1);
  IP_ADDR_STRING* last = &info->DnsServerList;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    IP_ADDR_STRING* entry = i == 0 ? &info->DnsServerList : &extra[i - 1];
    CopyText(entry->IpAddress, sizeof entry->IpAddress, servers[i]);
    if (i > 0) last->Next = entry;
    last = entry;
  }
  info->CurrentDnsServer = servers.empty() ? nullptr : &info->DnsServerList;
  info->EnableDns = 1;
  return NO_ERROR;
}

namespace Platform::Details {
void SetResolvConfPath(std::string path) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_resolvConf = std::move(path);
}
}  // namespace Platform::Details
