#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Platform/WebView/ThreadPost.h"
#include "Platform/Window/MessageQueue.h"

namespace {

using Platform::WebView::ThreadPost;

TEST(ThreadPost, RunsClosuresFromTheLoopAndDropsThoseLeftWhenItGoes) {
  auto kept = std::make_shared<int>(0);
  int runs = 0;
  std::optional<ThreadPost> post(std::in_place);
  ASSERT_TRUE(post->Post([&runs, kept] { ++runs; }));
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(runs, 1);

  // Queued, never pumped: the closure and what it holds go with the post.
  ASSERT_TRUE(post->Post([&runs, kept] { ++runs; }));
  EXPECT_EQ(kept.use_count(), 2);
  post.reset();
  EXPECT_EQ(kept.use_count(), 1);
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(runs, 1);
}

// A queued closure that holds the post itself keeps it alive: Close drops
// it all the same, and the post takes nothing more.
TEST(ThreadPost, CloseDropsClosuresThatHoldThePostAndRefusesLaterOnes) {
  auto kept = std::make_shared<int>(0);
  auto post = std::make_shared<ThreadPost>();
  ASSERT_TRUE(post->Post([post, kept] {}));
  EXPECT_EQ(kept.use_count(), 2);
  post->Close();
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_EQ(post.use_count(), 1);
  EXPECT_FALSE(post->Post([kept] {}));
  EXPECT_EQ(kept.use_count(), 1);
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
