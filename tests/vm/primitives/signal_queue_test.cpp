/*
 * Checks the queue that carries semaphore indices from other threads to one consumer: add puts an
 * index in, and drain hands the waiting indices to a function. The function answers whether its
 * signal asks for a switch, and drain combines those answers. The tests cover refused indices,
 * more requests than the ring holds, wrapping, and several producers at once.
 */
#include "vm/primitives/signal_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace jexlet {
namespace {

std::map<std::int32_t, int> drainCounts(SignalQueue& queue) {
  std::map<std::int32_t, int> counts;
  // The function answers false because counting asks for no switch.
  queue.drain([&](std::int32_t index) {
    ++counts[index];
    return false;
  });
  return counts;
}

TEST(SignalQueue, RefusesIndicesBelowOne) {
  SignalQueue queue;
  EXPECT_FALSE(queue.add(0));
  EXPECT_FALSE(queue.add(-3));
  EXPECT_TRUE(drainCounts(queue).empty());
}

TEST(SignalQueue, KeepsEveryRequestBeyondTheRing) {
  SignalQueue queue;
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(queue.add(1 + i % 7));
  std::vector<std::int32_t> order;
  queue.drain([&](std::int32_t index) {
    order.push_back(index);
    return false;
  });
  ASSERT_EQ(order.size(), 3000u);
  std::map<std::int32_t, int> counts;
  for (const std::int32_t index : order) ++counts[index];
  // 3000 is 7 * 428 + 4, so indices 1 to 4 come up once more than 5 to 7.
  for (std::int32_t index = 1; index <= 7; ++index) EXPECT_EQ(counts[index], index <= 4 ? 429 : 428) << index;
  EXPECT_TRUE(drainCounts(queue).empty());
}

TEST(SignalQueue, WrapsAround) {
  SignalQueue queue;
  for (int batch = 0; batch < 6; ++batch) {
    for (int i = 0; i < 100; ++i) queue.add(5);
    EXPECT_EQ(drainCounts(queue)[5], 100);
  }
  // Six batches of 100 advance the producer by 600 places, taken modulo the ring size. Equal
  // indices mean an empty ring.
  EXPECT_EQ(queue.producerIndex(), 600 % SignalQueue::ringSize);
  EXPECT_EQ(queue.consumerIndex(), queue.producerIndex());
}

TEST(SignalQueue, AnswersWhetherASignalAskedForASwitch) {
  SignalQueue queue;
  // With nothing queued the function is not called, so its true does not reach the answer.
  EXPECT_FALSE(queue.drain([](std::int32_t) { return true; }));
  queue.add(1);
  queue.add(2);
  // One true is enough, even though index 1 answered false before it.
  EXPECT_TRUE(queue.drain([](std::int32_t index) { return index == 2; }));
}

// Producers on several threads, far more than the ring holds, while the consumer drains or stalls.
TEST(SignalQueue, LosesNothingBetweenThreads) {
  constexpr int producers = 6, perProducer = 20000;
  SignalQueue queue;
  std::atomic<int> running{producers};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      // Indices start at 1, since the queue refuses 0, and differ by thread so that a loss can be
      // traced to its producer.
      for (int i = 0; i < perProducer; ++i) queue.add(1 + p);
      --running;
    });
  }
  std::map<std::int32_t, int> counts;
  const auto count = [&](std::int32_t index) {
    ++counts[index];
    return false;
  };
  for (int round = 0; running > 0; ++round) {
    if (round % 3 == 0) std::this_thread::yield();  // a stall lets the ring fill
    queue.drain(count);
  }
  for (std::thread& thread : threads) thread.join();
  // Producers may add after the last drain of the loop and before running is seen as 0, so one
  // more drain after the joins collects the rest.
  queue.drain(count);
  for (int p = 0; p < producers; ++p) EXPECT_EQ(counts[1 + p], perProducer) << p;
}

}  // namespace
}  // namespace jexlet
