#include "threadPoolU.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platformU.h"

namespace {

TEST(ThreadPool, RunsEveryTaskOnceInEveryLoop) {
  TthreadPool pool(7);
  std::mt19937 random(5);
  for (int loop = 0; loop < 300; ++loop) {
    const std::size_t count = random() % 50;
    const unsigned threads = 1 + random() % 9;  // more than the pool has, too
    std::vector<std::atomic<int>> runs(count);
    std::atomic<bool> workerInRange = true;
    pool.parallelFor(count, threads, [&](std::size_t task, unsigned worker) {
      if (worker >= pool.size()) workerInRange = false;
      runs[task].fetch_add(1);
    });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << loop << ":" << i;
    EXPECT_TRUE(workerInRange);
  }
}

// Under a memory limit the pool holds 2 MiB a thread, from at most half the room left: threads
// it cannot pay for do not start, and the loops run on those it can.
TEST(ThreadPool, UnderABudgetStartsOnlyTheThreadsItPays) {
  constexpr std::int64_t mib = std::int64_t{1} << 20;
  struct Tcase {
    std::optional<std::int64_t> room;  // the limit less what the process takes; none: no limit
    unsigned size;
  };
  const Tcase cases[] = {{std::nullopt, 8}, {9 * mib, 3}, {40 * mib, 8}, {-mib, 1}};
  for (const Tcase& test : cases) {
    // Taken afresh each time: the threads of an earlier pool leave their stacks behind.
    const auto used = static_cast<std::int64_t>(addressSpaceInUse());
    ASSERT_GT(used, 0);
    const TthreadBudget budget =
        test.room ? TthreadBudget{static_cast<std::uint64_t>(used + *test.room), 2 * mib}
                  : TthreadBudget{};
    TthreadPool pool(8, budget);
    EXPECT_EQ(pool.size(), test.size) << budget.limit;
    std::atomic<int> ran = 0;
    pool.parallelFor(100, 8, [&](std::size_t, unsigned worker) {
      EXPECT_LT(worker, pool.size());
      ran.fetch_add(1);
    });
    EXPECT_EQ(ran.load(), 100);
  }
}

TEST(ThreadPool, RethrowsTheFirstFailureAndStopsTakingTasks) {
  TthreadPool pool(4);
  constexpr auto taskTime = std::chrono::microseconds(100);
  for (unsigned threads : {1u, 4u}) {
    std::atomic<int> ran = 0;
    EXPECT_THROW(pool.parallelFor(100000, threads,
                                  [&](std::size_t task, unsigned) {
                                    ran.fetch_add(1);
                                    if (task == 10) throw std::runtime_error("task 10");
                                    // Later tasks take time, so that on a loaded machine the
                                    // other threads cannot run them all before the failure
                                    // is seen.
                                    if (task > 10) std::this_thread::sleep_for(taskTime);
                                  }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), 100000);
    // The pool goes on working after a failure.
    std::atomic<int> after = 0;
    pool.parallelFor(20, threads, [&](std::size_t, unsigned) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 20);
  }
}

// Tasks of random sizes hand over pieces through the ordered output: the consumer sees them in
// task order, and no task keeps more than the cap before its turn.
TEST(OrderedOutput, ConsumesInTaskOrderAndKeepsLittle) {
  TthreadPool pool(7);
  std::mt19937 seeds(9);
  for (int round = 0; round < 40; ++round) {
    const std::size_t tasks = 1 + seeds() % 60, cap = 1 + seeds() % 8;
    const unsigned seed = seeds();
    std::string consumed;
    std::vector<std::string> slots(3);
    TorderedOutput<std::string> output(slots, cap, [&consumed](std::string& piece) {
      consumed += piece;
      piece.clear();
    });
    std::atomic<bool> overKept = false;
    pool.parallelFor(tasks, 7, [&](std::size_t task, unsigned) {
      std::mt19937 random(seed + static_cast<unsigned>(task));
      std::string* piece = output.begin(task);
      if (!piece) return;
      for (int i = random() % 20; i > 0; --i) {
        piece->append("<").append(std::to_string(task)).append(">");
        if (!output.put(task, piece->size())) return;
        if (piece->size() > cap + 8) overKept = true;
      }
      output.end(task);
    });
    std::string expected;
    for (std::size_t task = 0; task < tasks; ++task) {
      std::mt19937 random(seed + static_cast<unsigned>(task));
      for (int i = random() % 20; i > 0; --i)
        expected.append("<").append(std::to_string(task)).append(">");
    }
    EXPECT_EQ(consumed, expected);
    EXPECT_FALSE(overKept);
  }
}

TEST(UsableCpus, IsAtLeastOneAndAtMostTheAffinityMask) {
  const unsigned machine = std::thread::hardware_concurrency();
  EXPECT_GE(usableCpus(), 1u);
  EXPECT_LE(usableCpus(), affinityCpus());
  if (machine > 0) {
    EXPECT_LE(affinityCpus(), machine);
  }
}

}  // namespace
