// threadPoolU: the worker threads of a run, sized to the CPUs the process may use, the parallel
// loop that the engine's stages run on them, and the ordered hand-over of what tasks produce.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platformU.h"

// The CPUs this process may run on: its affinity mask, lowered to its CPU quota.
unsigned usableCpus();

// The threads that `work` earns when each thread after the first needs `workPerThread` units of
// it (0: every one of them), at least 1 and at most `available`.
unsigned threadsEarned(std::size_t work, std::size_t workPerThread, unsigned available);

// Under a memory limit, the threads after the first are paid for from the start: address space of
// `perThread` bytes for each is held back from when the pool is made, and one share is given back
// as each thread starts. A run on many threads then needs no more than the same run on one thread
// holding the reserve, so that a limit that lets one thread run lets every one run. The reserve
// takes at most half the room left when the pool is made; threads it cannot pay for never start.
struct TthreadBudget {
  std::uint64_t limit = 0;  // the memory the process may take; 0: no limit
  std::size_t perThread = 0;
};

// Under a memory limit of the process (its address space, or its cgroup's memory) returns the
// budget threads run on, and under an address-space limit makes threads started later small: one
// heap for all, small stacks. No budget without a limit.
TthreadBudget fitThreadsToMemoryLimit();

// Threads are started on the first loop that wants them, so a run that never goes parallel starts
// none; where the system refuses a thread, the loops run on those that did start.
class TthreadPool {
 public:
  // At most `threads`, the caller's included, and under a budget no more than it pays for.
  explicit TthreadPool(unsigned threads, const TthreadBudget& budget = {});
  ~TthreadPool();
  TthreadPool(const TthreadPool&) = delete;
  TthreadPool& operator=(const TthreadPool&) = delete;

  unsigned size() const { return size_; }

  using Ttask = std::function<void(std::size_t task, unsigned worker)>;
  // Runs task(i, worker) for every i in [0, count), taking them in increasing order, on at most
  // `threads` threads with the caller's among them; `worker` tells the threads apart: the
  // caller's is 0, every one is below size(). The first exception stops further tasks and is
  // rethrown here once every thread has left the loop.
  void parallelFor(std::size_t count, unsigned threads, const Ttask& task);

 private:
  void startWorkers(unsigned wanted);
  // Under the lock: how many sleeping workers the caller is to wake, of those the loop still needs.
  unsigned takeWakes();
  void wakeWorkers(unsigned wakes);
  // Spins until a loop after `seen` is published, for at most spinTime: loops come close behind
  // one another, and a sleeping thread takes tens of microseconds to wake on a virtual machine,
  // each that joins waking the next ones.
  void awaitLoop(std::uint64_t seen) const;
  void workerLoop(unsigned worker);
  void takeTasks(unsigned worker);

  unsigned size_;
  TaddressReserve reserve_;  // the budget's shares of the threads not yet started
  std::size_t share_ = 0;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t generation_ = 0;             // one per loop, so that a worker joins each loop once
  std::atomic<std::uint64_t> published_{0};  // generation_, for the workers that spin
  bool quit_ = false;
  // The loop in progress.
  const Ttask* task_ = nullptr;
  std::size_t count_ = 0;
  unsigned joined_ = 0, active_ = 0, wakes_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::exception_ptr failure_;
};

// The buffers a TorderedOutput needs to keep `threads` threads busy: a slot more than a thread each
// lets a finished task wait for its turn while the others go on. One thread needs one.
inline std::size_t orderedSlots(unsigned threads) {
  return threads <= 1 ? 1 : 2 * std::size_t{threads} + 2;
}

// Hands what ordered tasks produce to one consumer, in task order. Task i fills slot i % K of K
// buffers, so it may start only once task i - K has been consumed, and at most K buffers are held.
// A task hands its buffer over whenever it holds `cap` bytes, the task at the head at once,
// another when its turn has come; one that ends before its turn is consumed for it once the head
// reaches it. The consumer is touched by one thread at a time, and takes large pieces.
template <class Buffer>
class TorderedOutput {
 public:
  // `consume(Buffer&)` takes what a buffer holds and empties it.
  using Tconsume = std::function<void(Buffer&)>;
  TorderedOutput(std::vector<Buffer>& slots, std::size_t cap, Tconsume consume)
      : slots_(slots), ready_(slots.size(), false), cap_(cap), consume_(std::move(consume)) {}

  // Waits until `task` may start and gives the buffer it fills; none once the loop is being
  // stopped.
  Buffer* begin(std::size_t task) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return abandoned_ || task < head_ + slots_.size(); });
    return abandoned_ ? nullptr : &slots_[task % slots_.size()];
  }

  // Once the task's buffer holds `size` >= cap bytes, waits for the task's turn and consumes it.
  // False once the loop is being stopped.
  bool put(std::size_t task, std::size_t size) {
    if (size < cap_) return true;
    {
      std::unique_lock lock(mutex_);
      turn_.wait(lock, [&] { return abandoned_ || head_ == task; });
      if (abandoned_) return false;
    }
    consume_(slots_[task % slots_.size()]);
    return true;
  }

  // Ends `task`: its buffer is consumed now if it is the head, else when the head reaches it.
  void end(std::size_t task) {
    std::unique_lock lock(mutex_);
    if (head_ != task) {
      ready_[task % slots_.size()] = true;
      return;
    }
    for (;;) {
      Buffer& slot = slots_[head_ % slots_.size()];
      lock.unlock();  // the head's task has ended or is this one: nobody else consumes now
      consume_(slot);
      lock.lock();
      ++head_;
      if (!ready_[head_ % slots_.size()]) break;
      ready_[head_ % slots_.size()] = false;
    }
    lock.unlock();
    turn_.notify_all();
  }

  // Wakes every waiting task for good: the loop is being stopped.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    turn_.notify_all();
  }

 private:
  std::vector<Buffer>& slots_;
  std::vector<bool> ready_;  // per slot: its task has ended before its turn
  std::size_t cap_;
  Tconsume consume_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::size_t head_ = 0;
  bool abandoned_ = false;
};
