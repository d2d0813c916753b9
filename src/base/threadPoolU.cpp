#include "threadPoolU.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "cgroupLimitsU.h"

unsigned usableCpus() {
  unsigned cpus = affinityCpus();
  if (unsigned quota = processQuotaCpus(); quota > 0) cpus = std::min(cpus, quota);
  return cpus;
}

unsigned threadsEarned(std::size_t work, std::size_t workPerThread, unsigned available) {
  available = std::max(1u, available);
  if (workPerThread == 0) return available;
  return static_cast<unsigned>(std::min<std::size_t>(available, 1 + work / workPerThread));
}

namespace {

// A worker needs little stack: nothing recurses on input depth.
constexpr std::size_t limitedStackBytes = std::size_t{256} << 10;
// The most a thread adds to a run under a limit: its stack, and its share of the windows of a
// file read at offsets and of the chunks of results rendered ahead.
constexpr std::size_t limitedThreadBytes = std::size_t{2} << 20;

}  // namespace

TthreadBudget fitThreadsToMemoryLimit() {
  // Heaps and stacks cost address space when reserved, but a cgroup only memory when touched.
  std::uint64_t limit = addressSpaceLimit();
  if (limit > 0) keepThreadsSmall(limitedStackBytes);
  if (const std::uint64_t group = processMemoryLimit(); group > 0)
    limit = limit == 0 ? group : std::min(limit, group);
  if (limit == 0) return {};
  return {limit, limitedThreadBytes};
}

namespace {

// The threads after the first that the budget pays for: as many as half the room left holds.
std::size_t paidThreads(unsigned threads, const TthreadBudget& budget) {
  if (budget.limit == 0 || budget.perThread == 0) return 0;
  const std::uint64_t used = addressSpaceInUse(),
                      room = budget.limit > used ? (budget.limit - used) / 2 : 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(threads - 1, room / budget.perThread));
}

}  // namespace

TthreadPool::TthreadPool(unsigned threads, const TthreadBudget& budget)
    : size_(std::max(1u, threads)),
      reserve_(paidThreads(size_, budget) * budget.perThread),
      share_(budget.limit > 0 ? budget.perThread : 0) {
  if (share_ > 0) size_ = 1 + static_cast<unsigned>(reserve_.size() / share_);
}

TthreadPool::~TthreadPool() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    published_.store(~std::uint64_t{0}, std::memory_order_release);  // no loop has this number
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TthreadPool::startWorkers(unsigned wanted) {
  try {
    while (workers_.size() + 1 < wanted) {
      auto worker = static_cast<unsigned>(workers_.size() + 1);
      reserve_.release(share_);
      workers_.emplace_back([this, worker] { workerLoop(worker); });
    }
  } catch (const std::system_error&) {  // no more threads to be had: run on those there are
  }
}

// Waking a sleeping thread costs the waker a system call and, on a virtual machine, an
// interrupt to the sleeper's CPU: the caller wakes two workers and each worker that joins wakes
// up to two more, so that no thread pays for waking all of them.
unsigned TthreadPool::takeWakes() {
  const unsigned wakes = std::min(2u, wakes_);
  wakes_ -= wakes;
  return wakes;
}

void TthreadPool::wakeWorkers(unsigned wakes) {
  for (unsigned i = 0; i < wakes; ++i) wake_.notify_one();
}

namespace {

// How long a worker that has left a loop watches for the next one before it sleeps.
constexpr auto spinTime = std::chrono::microseconds(200);

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

void TthreadPool::awaitLoop(std::uint64_t seen) const {
  const auto until = std::chrono::steady_clock::now() + spinTime;
  while (published_.load(std::memory_order_acquire) == seen) {
    for (int i = 0; i < 64; ++i) spinPause();
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

void TthreadPool::workerLoop(unsigned worker) {
  std::uint64_t seen = 0;  // the last loop this worker looked at
  for (;;) {
    awaitLoop(seen);
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
    if (quit_) return;
    seen = generation_;
    if (joined_ >= active_) continue;  // the loop has every thread it asked for, or has ended
    ++joined_;
    const unsigned wakes = takeWakes();
    lock.unlock();
    wakeWorkers(wakes);
    takeTasks(worker);
    lock.lock();
    if (--joined_ == 0) done_.notify_all();
  }
}

void TthreadPool::takeTasks(unsigned worker) {
  for (;;) {
    std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_ || stop_.load(std::memory_order_relaxed)) return;
    try {
      (*task_)(i, worker);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

void TthreadPool::parallelFor(std::size_t count, unsigned threads, const Ttask& task) {
  if (count == 0) return;
  threads = static_cast<unsigned>(std::min<std::size_t>({threads, size_, count}));
  if (threads <= 1) {  // no hand-over at all: the caller runs every task in order
    for (std::size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  startWorkers(threads);
  unsigned wakes = 0;
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_relaxed);
    failure_ = nullptr;
    active_ = std::min<unsigned>(threads - 1, static_cast<unsigned>(workers_.size()));
    joined_ = 0;
    wakes_ = active_;
    ++generation_;
    published_.store(generation_, std::memory_order_release);
    wakes = takeWakes();
  }
  wakeWorkers(wakes);
  takeTasks(0);
  std::exception_ptr failure;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return joined_ == 0; });
    active_ = 0;  // workers that were not woken in time stay out of this loop
    task_ = nullptr;
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}
