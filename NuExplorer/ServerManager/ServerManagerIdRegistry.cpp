/*
 * Makes candidate ids from GUIDs or, failing that, from a random device, and repeats until one is
 * new to the registry.
 */
#include "NuExplorer/ServerManager/ServerManagerIdRegistry.h"

#include <algorithm>
#include <random>

#include "Platform/Shell/Guid.h"

namespace {

std::uint64_t MakeCandidate() {
  GUID guid{};
  if (CoCreateGuid(&guid) == S_OK) {
    std::uint64_t value = 0;
    // Runs from Data4[7] down, so Data4[0] ends as the lowest byte: 01 followed by seven zero
    // bytes gives 1.
    for (int i = 7; i >= 0; --i) value = value << 8 | guid.Data4[i];
    return value;
  }
  std::random_device random;
  std::uniform_int_distribution<std::uint64_t> below48(0, (std::uint64_t{1} << 48) - 1);
  return below48(random);
}

}  // namespace

ServerManagerIdRegistry& ServerManagerIdRegistry::GetInstance() {
  static ServerManagerIdRegistry registry;
  return registry;
}

std::pair<std::uint64_t, std::uint64_t> ServerManagerIdRegistry::IssueId() {
  for (;;) {
    const std::uint64_t candidate = MakeCandidate();
    std::lock_guard lock(m_mutex);
    if (std::find(m_issued.begin(), m_issued.end(), candidate) != m_issued.end()) continue;
    m_issued.push_back(candidate);
    // The count is read under the lock that covered the push, so no two calls share one.
    return {m_issued.size(), candidate};
  }
}
