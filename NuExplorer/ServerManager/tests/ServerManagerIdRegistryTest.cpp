/*
 * Checks that issued ids differ and that the count rises by one per id, first on a local registry,
 * then with four threads on the shared one.
 */
#include "NuExplorer/ServerManager/ServerManagerIdRegistry.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

TEST(ServerManagerIdRegistry, IdsAreDistinctAndCounted) {
  ServerManagerIdRegistry registry;
  auto [first, a] = registry.IssueId();
  auto [second, b] = registry.IssueId();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_NE(a, b);
}

TEST(ServerManagerIdRegistry, ConcurrentIssuesStayUnique) {
  ServerManagerIdRegistry& registry = ServerManagerIdRegistry::GetInstance();
  // Each thread has its own vector, so the registry is the sole object they contend for.
  std::vector<std::uint64_t> ids[4];
  std::vector<std::thread> threads;
  for (auto& out : ids)
    threads.emplace_back([&registry, &out] {
      for (int i = 0; i < 200; ++i) out.push_back(registry.IssueId().second);
    });
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (auto& out : ids) all.insert(out.begin(), out.end());
  EXPECT_EQ(all.size(), 800u);
  // Four threads times 200 ids make 800, so the next count is 801, provided that nothing used the
  // shared instance earlier in the process.
  EXPECT_EQ(registry.IssueId().first, 801u);
}
