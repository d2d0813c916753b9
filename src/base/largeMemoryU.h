// largeMemoryU: memory for large arrays and for many arrays that live and die together, on huge
// pages where the system has them, and an allocator that leaves new elements uninitialised.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "platformU.h"
#include "threadPoolU.h"

// Arrays from this size on come from allocatePages (huge pages) rather than the heap.
inline constexpr std::size_t largeArray = std::size_t{4} << 20;
inline constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

// Faults in the pages of [at, at + bytes), memory allocated, not yet touched and about to be
// written, on up to `threads` threads of the pool, where the system can: the first touch of fresh
// memory can cost milliseconds a megabyte on one thread, and spreads over threads. On more than one
// the pages are small ones: threads that fault huge pages in at once wait for one another.
void populateOnThreads(void* at, std::size_t bytes, TthreadPool& pool, unsigned threads);

// Moves `array` into fresh room for `size` elements (its own at least), handing the room's bytes
// to `prepare` before anything is copied in, so that its pages can be asked for (small ones, or
// faulted in on threads) first: copied first, the elements would fault its first page in as the
// system pleases, a huge page, on this thread alone.
template <class Array, class Prepare>
void moveToFreshRoom(Array& array, std::size_t size, Prepare&& prepare) {
  Array room;
  room.reserve(std::max(size, array.size()));
  prepare(static_cast<void*>(room.data()), room.capacity() * sizeof(*room.data()));
  room.assign(array.begin(), array.end());
  array.swap(room);
}

// Appends `bytes` to `pieces`, cut where the address is a multiple of `most`, so that no page of
// that size or less lies in two pieces: pieces to be faulted in, a task each.
void appendPieces(std::span<char> bytes, std::size_t most, std::vector<std::span<char>>& pieces);

// Memory for many arrays that live and die together, taken from a few large blocks and given back
// all at once. A block from largeArray on is of huge pages unless told otherwise: a run's results,
// sized ahead of it, fault their pages in 2 MiB at a time instead of 4 KiB, which matters when
// there are thousands of them. A smaller one, the first, is of small pages, as the heap's arrays
// are: a run whose results take a few KB touches only those, rather than a huge page zeroed whole
// for them.
class Tarena {
 public:
  Tarena() = default;
  ~Tarena();
  Tarena(const Tarena&) = delete;
  Tarena& operator=(const Tarena&) = delete;
  // Whether blocks taken from now on may be of huge pages.
  void allowHugePages(bool allowed) { hugePages_ = allowed; }
  // Uninitialised; 64-byte aligned from 64 bytes on, else 8. Inline while the last block has
  // room: a run takes a block for every result.
  void* take(std::size_t bytes) {
    const std::size_t align = alignFor(bytes);
    bytes = (bytes + align - 1) / align * align;
    if (!blocks_.empty()) {
      Tblock& last = blocks_.back();
      const std::size_t start = (last.used + align - 1) / align * align;
      if (start <= last.size && last.size - start >= bytes) {
        last.used = start + bytes;
        return last.bytes + start;
      }
    }
    return takeFromNewBlock(bytes);
  }

  // A place in what the arena has handed out.
  struct Tmark {
    std::size_t block = 0, used = 0;
  };
  Tmark mark() const { return {blocks_.size(), blocks_.empty() ? 0 : blocks_.back().used}; }
  // What was handed out since `from`, cut as appendPieces cuts (each block starts on a huge page).
  std::vector<std::span<char>> takenSince(Tmark from, std::size_t most) const;

 private:
  // Whole cache lines each, so that threads filling neighbours do not share one. A block smaller
  // than a line is filled by one thread, and a line of its own would cost a million short
  // results 56 bytes each, so small blocks share lines with each other.
  static std::size_t alignFor(std::size_t bytes) { return bytes >= 64 ? 64 : 8; }
  void* takeFromNewBlock(std::size_t bytes);  // `bytes` a multiple of its alignment

  struct Tblock {
    char* bytes;
    std::size_t size, used;
  };
  std::vector<Tblock> blocks_;
  bool hugePages_ = true;
};

// Leaves new elements uninitialised, so that words sized ahead of filling cost no zeroing: their
// pages are first touched by the thread that fills them. Large arrays come from allocatePages;
// an allocator made for an arena takes everything from the arena. A copy of an array goes to the
// heap, since it may outlive the arena.
template <class T>
struct TuninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TuninitAllocator<U>;
  };
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  TuninitAllocator() = default;
  explicit TuninitAllocator(Tarena* arena) noexcept : arena(arena) {}
  template <class U>
  TuninitAllocator(const TuninitAllocator<U>& other) noexcept : arena(other.arena) {}
  TuninitAllocator select_on_container_copy_construction() const { return {}; }

  T* allocate(std::size_t count) {
    if (arena) return static_cast<T*>(arena->take(count * sizeof(T)));
    if (count * sizeof(T) < largeArray) return std::allocator<T>::allocate(count);
    return static_cast<T*>(allocatePages(count * sizeof(T)));
  }
  void deallocate(T* at, std::size_t count) noexcept {
    if (arena) return;  // given back with the arena
    if (count * sizeof(T) < largeArray) return std::allocator<T>::deallocate(at, count);
    freePages(at, count * sizeof(T));
  }
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const TuninitAllocator& a, const TuninitAllocator& b) {
    return a.arena == b.arena;
  }

  Tarena* arena = nullptr;
};

// An array of `T` for tables sized before they fill, left uninitialised or, when asked, zero. A
// large one takes fresh pages from allocatePages (through TuninitAllocator), which come zeroed:
// making it writes nothing either way, and each page is first touched by the thread that uses it
// rather than all of them by the thread that made it.
template <class T>
class TfreshArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  TfreshArray() = default;
  TfreshArray(std::size_t size, bool zero) : size_(size) {
    if (size == 0) return;
    data_ = TuninitAllocator<T>().allocate(size);
    if (zero && size * sizeof(T) < largeArray)
      std::memset(static_cast<void*>(data_), 0, size * sizeof(T));
  }
  ~TfreshArray() { release(); }
  TfreshArray(TfreshArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  TfreshArray& operator=(TfreshArray&& other) noexcept {
    TfreshArray(std::move(other)).swap(*this);
    return *this;
  }
  void swap(TfreshArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }

  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  void release() noexcept {
    if (data_) TuninitAllocator<T>().deallocate(data_, size_);
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
};
