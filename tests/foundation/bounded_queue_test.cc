/*
 * Pins down the queue's contract: values leave in the order they came, at most 65535 fit, and a
 * Push or Pop that cannot be done returns false and leaves the caller's variable alone. The last
 * test lets several threads push while the main one pops.
 */
#include "foundation/bounded_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace LURNA {
namespace {

TEST(BoundedQueueTest, FirstInFirstOut) {
  BoundedQueue<std::string> queue;
  std::string value = "unchanged";
  EXPECT_FALSE(queue.Pop(value));
  EXPECT_EQ(value, "unchanged");
  const std::string first = "a";
  EXPECT_TRUE(queue.Push(first));
  EXPECT_EQ(first, "a");  // pushed as a copy
  EXPECT_TRUE(queue.Push("b"));
  ASSERT_TRUE(queue.Pop(value));
  EXPECT_EQ(value, "a");
  ASSERT_TRUE(queue.Pop(value));
  EXPECT_EQ(value, "b");
  EXPECT_FALSE(queue.Pop(value));
}

TEST(BoundedQueueTest, HoldsAtMost65535Values) {
  BoundedQueue<int> queue;
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(queue.Push(i)) << i;
  EXPECT_FALSE(queue.Push(65535));
  EXPECT_EQ(queue.Size(), 65535u);
  int value = -1;
  ASSERT_TRUE(queue.Pop(value));
  EXPECT_EQ(value, 0);
  // One Pop made room for exactly one value: 65534 + 1 is full again, so the next Push fails.
  EXPECT_TRUE(queue.Push(65536));
  EXPECT_FALSE(queue.Push(65537));
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
  EXPECT_FALSE(queue.Pop(value));
}

TEST(BoundedQueueTest, RefusedMoveOnlyValueStaysWithTheCaller) {
  BoundedQueue<std::unique_ptr<int>> queue;
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(queue.Push(std::make_unique<int>(i)));
  auto extra = std::make_unique<int>(-1);
  // std::move is only a cast; the pointer survives because a refused Push does not move from it.
  EXPECT_FALSE(queue.Push(std::move(extra)));
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(*extra, -1);
}

TEST(BoundedQueueTest, ConcurrentProducersKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  BoundedQueue<std::pair<int, int>> queue;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kEach;) {
        // The number advances only after a successful Push, so a refused one is tried again and no
        // gap appears.
        if (queue.Push({p, i})) ++i;
      }
    });
  }
  // Holds the number due next from each producer; the order between producers is left open.
  std::vector<int> next(kProducers, 0);
  int popped = 0;
  std::pair<int, int> value;
  while (popped < kProducers * kEach) {
    if (!queue.Pop(value)) continue;
    ASSERT_EQ(value.second, next[value.first]) << "producer " << value.first;
    ++next[value.first];
    ++popped;
  }
  for (auto& t : producers) t.join();
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
}  // namespace LURNA
