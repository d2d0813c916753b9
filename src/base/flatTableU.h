// flatTableU: an open-addressing hash table of small slots probed in place, for name lookups that
// must cost one probe and no allocation each (long names met in warnings, nets by name). The
// slots hold what the caller keeps; the key's bytes may live elsewhere.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "largeMemoryU.h"

// A hash of `bytes` that mixes every byte into all higher bits: eight bytes a multiply.
inline std::uint64_t hashBytes(std::string_view bytes) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15;
  std::uint64_t h = bytes.size() * k;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes.data() + i, 8);
    h = (h ^ chunk) * k;
    h ^= h >> 29;
  }
  if (i < bytes.size()) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, bytes.data() + i, bytes.size() - i);
    h = (h ^ chunk) * k;
    h ^= h >> 29;
  }
  h *= k;
  return h ^ (h >> 32);  // the high bits down to the low ones, where a table looks
}

// `Slot` is default-constructed empty, and tells with empty() whether it is, and with hash() the
// hash it was filled for. The table never fills a slot itself: find() gives the caller either the
// slot that matches or the empty one where a new entry belongs, and the caller fills that one and
// says so with added(). There must be room for it: reserveFor first.
template <class Slot>
class TflatTable {
 public:
  explicit TflatTable(std::size_t expected = 0) : slots_(emptySlots(capacityFor(expected))) {}

  // Room for `more` entries beyond those held. A table is made half full: most lookups are of
  // names the table does not hold, whose probes run to an empty slot, more than twice as far at
  // 70 % full. It grows once more would fill it past 70 %, to twice its size at least, so that
  // entries added one at a time cost a constant each and a table sized a little short is not
  // placed anew while it fills.
  void reserveFor(std::size_t more) {
    const std::size_t entries = used_ + more;
    if (entries <= slots_.size() * 7 / 10) return;
    if (entries > mostSlots / 10 * 7) throw std::length_error("too many names");
    Tslots old = emptySlots(std::max(capacityFor(entries), std::min(2 * slots_.size(), mostSlots)));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.empty()) continue;
      std::size_t at = home(slot.hash());
      while (!slots_[at].empty()) at = after(at);
      slots_[at] = slot;
    }
  }

  template <class Matches>
  Slot& find(std::uint64_t hash, Matches&& matches) {
    for (std::size_t at = home(hash);; at = after(at)) {
      Slot& slot = slots_[at];
      if (slot.empty() || (slot.hash() == hash && matches(slot))) return slot;
    }
  }
  template <class Matches>
  const Slot* findExisting(std::uint64_t hash, Matches&& matches) const {
    for (std::size_t at = home(hash);; at = after(at)) {
      const Slot& slot = slots_[at];
      if (slot.empty()) return nullptr;
      if (slot.hash() == hash && matches(slot)) return &slot;
    }
  }
  // As find, for slots too small to hold a hash: `matches` alone tells whether a full slot is the
  // one sought. Such a table is sized once, since it cannot place its slots anew.
  template <class Matches>
  Slot& findWhere(std::uint64_t hash, Matches&& matches) {
    for (std::size_t at = home(hash);; at = after(at)) {
      Slot& slot = slots_[at];
      if (slot.empty() || matches(slot)) return slot;
    }
  }
  template <class Matches>
  const Slot* findExistingWhere(std::uint64_t hash, Matches&& matches) const {
    for (std::size_t at = home(hash);; at = after(at)) {
      const Slot& slot = slots_[at];
      if (slot.empty()) return nullptr;
      if (matches(slot)) return &slot;
    }
  }
  // As findExisting, while other threads put: for slots of one word.
  template <class Matches>
  const Slot* findShared(std::uint64_t hash, Matches&& matches) const {
    for (std::size_t at = home(hash);; at = after(at)) {
      const Slot slot = std::atomic_ref<const Slot>(slots_[at]).load(std::memory_order_relaxed);
      if (slot.empty()) return nullptr;
      if (slot.hash() == hash && matches(slot)) return &slots_[at];
    }
  }
  // As findExisting while one thread fills slots with publish(), for slots of one word: the slot as
  // loaded, or an empty one. What was written before it was published is seen with it.
  template <class Matches>
  Slot findPublished(std::uint64_t hash, Matches&& matches) const {
    for (std::size_t at = home(hash);; at = after(at)) {
      const Slot slot = std::atomic_ref<const Slot>(slots_[at]).load(std::memory_order_acquire);
      if (slot.empty() || (slot.hash() == hash && matches(slot))) return slot;
    }
  }
  // Fills `slot`, one that find() gave, for findPublished on other threads.
  static void publish(Slot& slot, const Slot& fill) {
    std::atomic_ref<Slot>(slot).store(fill, std::memory_order_release);
  }
  // From several threads at once, for slots of one word: `fill` goes to an empty slot, or what
  // `same` finds there already becomes merge(it). Returns whether it took an empty slot; the caller
  // counts those with added(n) once the threads are done. Room for all of them must be reserved.
  template <class Same, class Merge>
  bool put(std::uint64_t hash, const Slot& fill, Same&& same, Merge&& merge) {
    static_assert(std::atomic_ref<Slot>::is_always_lock_free);
    for (std::size_t at = home(hash);; at = after(at)) {
      std::atomic_ref<Slot> slot(slots_[at]);
      Slot seen = slot.load(std::memory_order_relaxed);
      for (;;) {  // a failed exchange leaves in `seen` what another thread wrote
        if (seen.empty()) {
          if (slot.compare_exchange_weak(seen, fill, std::memory_order_relaxed)) return true;
        } else if (!same(seen)) {
          break;
        } else if (slot.compare_exchange_weak(seen, merge(seen), std::memory_order_relaxed)) {
          return false;
        }
      }
    }
  }
  // Faults a large table's slots in ahead, on up to `threads` threads of the pool, before it is
  // filled at random: faulted in as they came, its huge pages were backed by the host one after
  // the other (a million definitions' names, 16 MB, held every thread of their reading up for 15
  // to 30 ms, and a million results' names the one thread that pushes them for up to 115 ms).
  // Faulted in side by side they are small ones, whose misses in the TLB cost less than that.
  void faultIn(TthreadPool& pool, unsigned threads) {
    const std::size_t bytes = slots_.size() * sizeof(Slot);
    if (bytes >= largeArray) populateOnThreads(slots_.begin(), bytes, pool, threads);
  }
  void added(std::size_t count = 1) { used_ += count; }
  std::size_t size() const { return used_; }

  // The slot a lookup of `hash` starts at, so that a caller can start loading it early.
  const Slot& firstSlot(std::uint64_t hash) const { return slots_[home(hash)]; }

 private:
  // A lookup's start is scaled from 32 bits of its hash.
  static constexpr std::size_t mostSlots = UINT32_MAX;
  static std::size_t capacityFor(std::size_t entries) {
    return std::clamp<std::size_t>(2 * entries + 1, 16, mostSlots);
  }
  // Where a lookup of `hash` starts: its low 32 bits scaled to the table, whose size need not be
  // a power of two. Rounded up to one, a table was from a quarter to half full: 1.6 million
  // signals' tables took 16 MB, and take 12.8 MB.
  std::size_t home(std::uint64_t hash) const {
    return static_cast<std::size_t>(((hash & UINT32_MAX) * slots_.size()) >> 32);
  }
  std::size_t after(std::size_t at) const { return at + 1 < slots_.size() ? at + 1 : 0; }

  // A large table is probed at random: on huge pages, a probe seldom misses the TLB as well as
  // the cache, which costs a walk of the page tables (two of them, nested, on a virtual machine).
  // Where the empty slot is zero bytes, a new table is not written at all: its pages are first
  // touched by the threads that probe them, which on a virtual machine costs milliseconds a huge
  // page, too much for the one thread that sizes the table.
  using Tslots = TfreshArray<Slot>;
  // Out of line: a table is made or grown seldom, and its probes are inlined where it is used.
  [[gnu::noinline]] static Tslots emptySlots(std::size_t size) {
    const bool zero = emptyIsZero();
    Tslots slots(size, zero);
    if (!zero) std::uninitialized_fill(slots.begin(), slots.end(), Slot{});
    return slots;
  }
  static bool emptyIsZero() {
    const Slot empty{};  // padding that is not zero here only makes the table fill its slots
    std::array<unsigned char, sizeof(Slot)> bytes{};
    std::memcpy(bytes.data(), &empty, sizeof(Slot));
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
  }
  Tslots slots_;
  // Apart from where the slots are: one thread may fill while others find.
  alignas(64) std::size_t used_ = 0;
};
