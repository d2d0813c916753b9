// bitCompilerU: the environment of the fast engine (every signal name resolved to its record), and
// the compiler that turns a definition's tree once into a flat program over packed bits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packedStreamsU.h"
#include "parseTreeU.h"

inline constexpr std::uint32_t missingRecord = UINT32_MAX;

// The environment: every input record and every result so far, each name resolved to the record
// that the lookup from the list's front would find. Results are looked up in a table of their own
// in front of the inputs' table; the inputs' table, the smaller, is asked first, with a bit for
// each input that a result shadows. One thread may push, into room reserved before, while others
// find the records of names as they were before its pushes began (findBefore with at most the
// results pushed by then).
class Tenvironment {
 public:
  explicit Tenvironment(const TpackedInputs& inputs);
  // Room for `more` results to be pushed without the table growing.
  void reserve(std::size_t more);
  // The table of the results' names faulted in ahead on the pool's threads: staging's pushes fill
  // it at random, on one thread (see TflatTable::faultIn).
  void faultInTable(TthreadPool& pool) { byName_.faultIn(pool, pool.size()); }
  // The bytes that results [from, to) fill once pushed, within what is reserved: to be faulted in
  // ahead.
  std::span<char> roomFor(std::size_t from, std::size_t to);
  // The record named `name`, or -1.
  std::int64_t find(std::string_view name) const;
  // The record named `name` when only the first `results` results were pushed, or -1: a name
  // pushed since is followed back through the records it named before.
  std::int64_t findBefore(std::string_view name, std::size_t results) const;
  std::size_t results() const { return results_.size(); }
  std::span<const Tword> bits(std::uint32_t record) const {
    if (record < inputs_.size()) return inputs_.words(record);
    const Tresult& result = found_[record - inputs_.size()];
    return {result.words, result.count};
  }
  Tposition longest() const { return longest_; }
  // A name as push takes it, worked out beforehand on any thread: what does not change as results
  // are pushed.
  struct Tname {
    bool readable = false;  // at most maxLeafName bytes: a leaf can name it
    TnameKey key = 0;
    std::uint64_t hash = 0;  // of the key, as the results' table takes it: its low half
    std::int64_t input = -1;
  };
  Tname nameOf(std::string_view name) const;
  // Makes `bits` the record named `name`, in front of all others, and returns the record the name
  // had before, or -1. `bits` must outlive this, and its words must not move: programs compiled
  // from now on point into them.
  std::int64_t push(std::string_view name, const TpackedBits& bits) {
    return push(nameOf(name), bits);
  }
  std::int64_t push(const Tname& name, const TpackedBits& bits);
  // Says that `name` is pushed or found soon: its slot starts to load.
  void expect(std::string_view name) const;
  void expect(const Tname& name) const;
  // Says that `name` is found soon, some time after expect: the result its slot names, if any,
  // starts to load.
  void expectResult(std::string_view name) const;

 private:
  // The words themselves, not their TpackedBits: a leaf found here then costs no second miss.
  struct Tresult {
    TnameKey name;
    const Tword* words;
    std::uint32_t count;
    std::uint32_t before;  // the record its name had before, or missingRecord
  };
  // A free slot is zero bytes, so that the table's pages need no writing before it fills. A slot is
  // one word, loaded and stored whole while pushing and finding overlap.
  struct alignas(8) Tslot {
    std::uint32_t afterResult = 0;  // the result's index plus one
    std::uint32_t hashBits = 0;     // the low half of the name's hash
    bool empty() const { return afterResult == 0; }
    std::size_t result() const { return afterResult - 1; }
    std::uint64_t hash() const { return hashBits; }
  };

  bool shadowed(std::size_t input) const;
  void shadow(std::size_t input);

  // What finding reads. Pushing writes only what follows, on lines of its own, so that the threads
  // that find while one pushes keep these lines in their caches.
  const TpackedInputs& inputs_;
  // By input record, 64 to a word: a result holds its name. Set only once the result can be found.
  std::vector<std::atomic<std::uint64_t>> shadowed_;
  const Tresult* found_ = nullptr;  // results_.data()
  TflatTable<Tslot> byName_;

  alignas(64) std::vector<Tresult> results_;  // reserved ahead: found while pushed, never moved
  Tposition longest_ = 0;
};

// A complement: all ones where set, kept in a byte.
inline Tword maskOf(bool complement) {
  return complement ? ~Tword{0} : 0;
}

// One operand of a chain: u = (u ^ before) & (operand ^ flip), each complement all ones where set.
// With complements on both sides an AND step also makes OR (De Morgan) and NOT of a leaf, so one
// form serves every step.
struct Titem {
  const Tword* words;   // a record's words
  std::uint32_t count;  // how many it has; past them it reads 0
  bool before, flip;
};

// The words a compact item reads: a record's, and how many it has.
struct Tsource {
  const Tword* words;
  std::uint32_t count;
};

// An item in four bytes, for a program of tens of millions of them: its record is one of the
// program's sources, each record the program reads being one source however often it is read.
// The run pays a load more an operand.
struct TcompactItem {
  static constexpr std::uint32_t mostSources = std::uint32_t{1} << 30;
  std::uint32_t source : 30;
  std::uint32_t before : 1, flip : 1;
};

enum class TinstrCode : std::uint8_t {
  load,       // push a new row: all ones, then the items applied
  apply,      // the top row, the items applied
  combine,    // pop r: top = ((top ^ left) & (r ^ right)), then the items applied
  merge,      // top = ((top ^ left) & (c ^ right)), c the chain of the first `chained` items
              // applied to all ones, then the other items applied
  missing,    // push `result` (0, or all ones under NOT); report slot `slot` takes the reach
  reachAnd,   // the right side of AND is reached where its left side (the top) is true
  reachOr,    // the right side of OR is reached where its left side is false
  reachDone,  // back to the reach in force before the matching reachAnd / reachOr
};

// One instruction. A value instruction ends with `value ^ result`; complements are set or not.
struct Tinstruction {
  TinstrCode code;
  bool left = false, right = false, result = false;
  std::uint32_t firstItem = 0, itemCount = 0;  // the program's items it applies
  std::uint32_t slot = 0;                      // missing: the report slot; merge: `chained`
};

// A long line's items, compact, and the sources they name.
struct TcompactItems {
  explicit TcompactItems(std::pmr::memory_resource* memory) : items(memory), sources(memory) {}
  std::pmr::vector<TcompactItem> items;
  std::pmr::vector<Tsource> sources;
};

// A definition compiled against the environment it runs in. Its code and items live where the
// memory given says: the heap, or the room it was compiled in. Its items are either items or,
// for a long line, compact items, apart so that a batch's many small programs do not carry them.
struct Tprogram {
  Tprogram() = default;
  explicit Tprogram(std::pmr::memory_resource* memory) : code(memory), items(memory) {}
  std::pmr::vector<Tinstruction> code;
  std::pmr::vector<Titem> items;
  std::unique_ptr<TcompactItems> compact;  // instead of items, when set
  std::size_t itemCount() const { return items.size() + (compact ? compact->items.size() : 0); }
  std::vector<std::string> reports;  // one not-found line per missing leaf, in evaluation order
  std::size_t valueDepth = 0;        // stack rows the code needs
  std::size_t reachDepth = 0;
};

// The record of every leaf of the definition as the environment finds it with only its first
// `results` results pushed (all of them by default), by node; missingRecord for a missing name and
// for nodes that are no leaves. Only reads the environment.
std::vector<std::uint32_t> resolveLeaves(const Ttree& definition, const Tenvironment& environment,
                                         std::size_t results = SIZE_MAX);

// What compiling needs besides the program, kept between definitions compiled on one thread so
// that a small definition allocates nothing of its own: its program goes to the room's memory too.
class TcompileRoom {
 public:
  TcompileRoom();
  TcompileRoom(TcompileRoom&&) noexcept;
  TcompileRoom& operator=(TcompileRoom&&) noexcept;
  ~TcompileRoom();
  struct Tstore;
  Tstore& store() { return *store_; }
  // Frees the programs of small definitions compiled here at once; none of them is used again.
  void releasePrograms();

 private:
  std::unique_ptr<Tstore> store_;
};

// Compiles the definition's value (the root's, or for "=" its right side's), with its leaves
// resolved as `records` says; only reads the environment, so definitions may be compiled at once.
Tprogram compileDefinition(const Ttree& definition, const std::vector<std::uint32_t>& records,
                           const Tenvironment& environment);
// The same in `room`, releasing `records` once they are taken in; a small definition's program
// lives in the room until releasePrograms.
Tprogram compileDefinition(const Ttree& definition, std::vector<std::uint32_t>&& records,
                           const Tenvironment& environment, TcompileRoom& room);
// The same, resolving against the environment as it is now.
Tprogram compileDefinition(const Ttree& definition, const Tenvironment& environment);
// The same for a definition held as postfix bytes (see TpostfixTree) with a target, never held as
// nodes, its leaves resolved with only the first `results` results pushed; with compact items
// when `compact`, for a long line. Its value is made in the order of the bytes, so its stack of
// rows may grow deeper than compileDefinition's.
Tprogram compilePostfix(std::span<const std::uint8_t> cells, const Tenvironment& environment,
                        std::size_t results, TcompileRoom& room, bool compact);
