#include "packedStreamsU.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platformU.h"
#include "simdLevelU.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Bit i set where byte i equals `value` (count <= 64).
Tword byteMask(const char* bytes, std::size_t count, char value) {
  Tword mask = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] == value) mask |= Tword{1} << i;
  return mask;
}

// The count of space bytes in bytes[0, count), 16 at a time: each compare adds one per space in
// its byte lanes, which are summed before they can overflow.
std::size_t countSpaces(const char* bytes, std::size_t count) {
  std::size_t spaces = 0, i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), zero = _mm_setzero_si128();
  while (i + 16 <= count) {
    __m128i lanes = zero;
    for (unsigned k = 0; k < 255 && i + 16 <= count; ++k, i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, space));
    }
    __m128i sums = _mm_sad_epu8(lanes, zero);
    spaces += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
              static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < count; ++i) spaces += bytes[i] == ' ';
  return spaces;
}

struct TblockMasks {
  Tword truth, spaces;
};

// The truth and space masks of 64 bytes: two unsigned compares per 16 bytes.
[[gnu::always_inline]] inline TblockMasks blockMasks(const char* bytes) {
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi8('1'), space = _mm_set1_epi8(' ');
  Tword truth = 0, spaces = 0;
  for (unsigned k = 0; k < 4; ++k) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    // x >= '1' unsigned is max(x, '1') == x.
    auto t = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, one), x)));
    auto s = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, space)));
    truth |= Tword{t} << (16 * k);
    spaces |= Tword{s} << (16 * k);
  }
  return {truth, spaces};
#else
  return {truthMask(bytes, 64), byteMask(bytes, 64, ' ')};
#endif
}

#if defined(__x86_64__)
// The same two compares 32 bytes at a time.
[[gnu::target("avx2"), gnu::always_inline]] inline TblockMasks blockMasksAvx2(const char* bytes) {
  const __m256i one = _mm256_set1_epi8('1'), space = _mm256_set1_epi8(' ');
  Tword truth = 0, spaces = 0;
  for (unsigned k = 0; k < 2; ++k) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * k));
    auto t = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(x, one), x)));
    auto s = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, space)));
    truth |= Tword{t} << (32 * k);
    spaces |= Tword{s} << (32 * k);
  }
  return {truth, spaces};
}
#endif

// The bits of `bits` at the positions set in `keep`, packed downwards.
[[gnu::always_inline]] inline Tword compact(Tword bits, Tword keep) {
  Tword out = 0;
  for (unsigned k = 0; keep; keep &= keep - 1, ++k)
    out |= ((bits >> std::countr_zero(keep)) & 1) << k;
  return out;
}

// Packed bits gathered a chunk of input at a time in registers and a small array, then appended
// to their record at once.
class TbitGatherer {
 public:
  // The truth of the 64 bytes whose masks are `m`, spaces dropped.
  [[gnu::always_inline]] void block(TblockMasks m) {
    if (m.spaces == 0) return put(m.truth, 64);
    Tword keep = ~m.spaces;
    put(compact(m.truth, keep), static_cast<unsigned>(std::popcount(keep)));
  }
  // The truth of the last bytes, fewer than 64, spaces dropped.
  void tail(const char* p, std::size_t n) {
    if (n == 0) return;
    Tword keep = ~byteMask(p, n, ' ') & ((Tword{1} << n) - 1);
    put(compact(truthMask(p, n), keep), static_cast<unsigned>(std::popcount(keep)));
  }
  // Appends what was gathered; the gatherer starts afresh.
  void flush(TpackedBits& bits) {
    appendWords(bits, words_.data(), full_);
    if (used_ > 0) bits.append(partial_, used_);
    full_ = used_ = 0;
    partial_ = 0;
  }
  static constexpr std::size_t room = 64;  // words: flush at least every room * 64 bytes

 private:
  [[gnu::always_inline]] void put(Tword bits, unsigned count) {
    partial_ |= bits << used_;
    if (used_ + count < wordBits) {
      used_ += count;
      return;
    }
    words_[full_++] = partial_;
    partial_ = used_ == 0 ? 0 : bits >> (wordBits - used_);
    used_ = used_ + count - wordBits;
  }

  // Appends `count` whole words: copied where the record ends on a word boundary, shifted in
  // otherwise.
  static void appendWords(TpackedBits& bits, const Tword* words, std::size_t count) {
    if (count == 0) return;
    const auto offset = static_cast<unsigned>(bits.length % wordBits);
    const std::size_t at = bits.words.size();
    bits.words.resize(at + count);
    if (offset == 0) {
      std::copy_n(words, count, bits.words.data() + at);
    } else {
      Tword* out = bits.words.data() + at - 1;
      for (std::size_t i = 0; i < count; ++i) {
        out[i] |= words[i] << offset;
        out[i + 1] = words[i] >> (wordBits - offset);
      }
    }
    bits.length += static_cast<Tposition>(count * wordBits);
  }

  std::array<Tword, room + 1> words_;
  std::size_t full_ = 0;
  Tword partial_ = 0;
  unsigned used_ = 0;
};

void packBitsPlain(TpackedBits& bits, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  TbitGatherer gatherer;
  while (n >= 64) {
    for (std::size_t k = 0; k < TbitGatherer::room && n >= 64; ++k, p += 64, n -= 64)
      gatherer.block(blockMasks(p));
    gatherer.flush(bits);
  }
  gatherer.tail(p, n);
  gatherer.flush(bits);
}

#if defined(__x86_64__)
// Every machine with AVX2 counts bits in one instruction too.
[[gnu::target("avx2,popcnt")]] void packBitsAvx2(TpackedBits& bits, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  TbitGatherer gatherer;
  while (n >= 64) {
    for (std::size_t k = 0; k < TbitGatherer::room && n >= 64; ++k, p += 64, n -= 64)
      gatherer.block(blockMasksAvx2(p));
    gatherer.flush(bits);
  }
  gatherer.tail(p, n);
  gatherer.flush(bits);
}
#endif

using TpackBits = void (*)(TpackedBits&, std::string_view);

// Appends the truth of every non-space byte of `bytes`, with the best kernel the machine has.
void packBits(TpackedBits& bits, std::string_view bytes) {
#if defined(__x86_64__)
  static const TpackBits pack = bySimdLevel(packBitsAvx2, packBitsPlain);
#else
  static const TpackBits pack = packBitsPlain;
#endif
  pack(bits, bytes);
}

}  // namespace

void TpackedBits::append(Tword bits, unsigned count) {
  if (count == 0) return;
  auto offset = static_cast<unsigned>(length % wordBits);
  if (offset == 0) {
    words.push_back(bits);
  } else {
    words.back() |= bits << offset;
    if (offset + count > wordBits) words.push_back(bits >> (wordBits - offset));
  }
  length += count;
}

void TpackedBits::append(const TpackedBits& bits) {
  auto fullWords = static_cast<std::size_t>(bits.length / wordBits);
  for (std::size_t w = 0; w < fullWords; ++w) append(bits.words[w], wordBits);
  if (auto rest = static_cast<unsigned>(bits.length % wordBits))
    append(bits.words[fullWords], rest);
}

void TpackedBits::appendTruths(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += 64) {
    std::size_t n = std::min<std::size_t>(64, bytes.size() - i);
    append(truthMask(bytes.data() + i, n), static_cast<unsigned>(n));
  }
}

bool TpackedBits::bit(Tposition position) const {
  if (position < 1 || position > length) return false;
  auto index = static_cast<std::uint64_t>(position - 1);
  return (words[index / wordBits] >> (index % wordBits)) & 1;
}

Tword truthMask(const char* bytes, std::size_t count) {
  Tword mask = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (isTrueBit(bytes[i])) mask |= Tword{1} << i;
  return mask;
}

void TlinePacker::feed(std::string_view piece) {
  if (!inBits_) {
    std::size_t equals = std::min(piece.find('='), piece.size());
    for (char c : piece.substr(0, equals))
      if (c != ' ' && line_.name.size() <= keptName_) line_.name += c;
    if (equals == piece.size()) return;
    inBits_ = true;
    piece.remove_prefix(equals + 1);  // the first "=" alone separates the halves
  }
  if (keepsBits()) {
    packBits(line_.bits, piece);
  } else {
    line_.length += static_cast<Tposition>(piece.size() - countSpaces(piece.data(), piece.size()));
  }
}

TpackedLine TlinePacker::take() {
  if (keepsBits()) line_.length = line_.bits.length;
  inBits_ = false;
  return std::exchange(line_, TpackedLine{});
}

namespace {

// The key of a record whose name a later line took: no name has 255 bytes.
constexpr TnameKey deadKey = 255;
// The records of lines whose names later lines took are dropped when the records first reach
// this many, and again whenever they have doubled since: memory follows the names, not the lines,
// at twice the cost of finding each name once.
constexpr std::size_t passRecords = std::size_t{1} << 16;

}  // namespace

// Filling the name tables earns a thread for every this many records.
constexpr std::size_t recordsPerThread = std::size_t{1} << 16;

TinputsBuilder::TinputsBuilder(std::size_t keptName, TthreadPool* pool)
    : keptName_(std::min(keptName, keyedName)), nextPass_(passRecords), pool_(pool) {}

void TinputsBuilder::addRecord(std::string_view name) {
  addRecord(name, all_.words.size());
}

void TinputsBuilder::addRecord(std::string_view name, std::size_t end) {
  TpackedInputs& in = inputs_;
  if (in.names_.size() >= UINT32_MAX - 1) throw std::length_error("too many signals");
  in.names_.push_back(nameKey(name));
  in.firsts_.push_back(end);
  if (in.names_.size() >= nextPass_) dropShadowed(false);
}

void TinputsBuilder::dropShadowed(bool last) {
  TpackedInputs& in = inputs_;
  const std::size_t dead = placeRecords();
  if (dead > 0) compact();
  if (!last) {
    for (auto& table : in.byName_)
      table = TflatTable<TpackedInputs::Tslot>();  // made anew, larger, next time
  } else if (dead > 0) {
    placeRecords();  // the records moved: the tables are made anew for them
  }
  nextPass_ = std::max(passRecords, 2 * in.names_.size());
}

std::size_t TinputsBuilder::placeRecords() {
  TpackedInputs& in = inputs_;
  constexpr std::size_t parts = TpackedInputs::partitions;
  const std::size_t count = in.names_.size(), perRange = (count + parts - 1) / parts;
  const unsigned threads = pool_ ? threadsEarned(count, recordsPerThread, pool_->size()) : 1;
  const auto onThreads = [&](const auto& task) {
    if (threads > 1)
      return pool_->parallelFor(parts, threads, [&](std::size_t t, unsigned) { task(t); });
    for (std::size_t t = 0; t < parts; ++t) task(t);
  };
  const auto partOf = [&](std::size_t r) {
    return TpackedInputs::partitionOf(keyHash(in.names_[r]));
  };
  // The records grouped by partition, each group in record order: counted a range of records at
  // a time, then written where the counts say.
  std::vector<std::array<std::size_t, parts>> at(parts);
  onThreads([&](std::size_t range) {
    at[range].fill(0);
    for (std::size_t r = range * perRange; r < std::min(count, (range + 1) * perRange); ++r)
      ++at[range][partOf(r)];
  });
  std::array<std::size_t, parts + 1> starts{};
  for (std::size_t part = 0, total = 0; part < parts; ++part) {
    starts[part] = total;
    for (std::size_t range = 0; range < parts; ++range)
      total += std::exchange(at[range][part], total);
    starts[part + 1] = total;
  }
  grouped_.resize(count);
  onThreads([&](std::size_t range) {
    for (std::size_t r = range * perRange; r < std::min(count, (range + 1) * perRange); ++r)
      grouped_[at[range][partOf(r)]++] = static_cast<std::uint32_t>(r);
  });
  // Each partition's table: the later of two lines with one name takes the slot, the earlier
  // dies. A table outgrows the caches, so the slots of names a few records on, and the names that
  // they hold, are loaded while this one is placed.
  std::array<std::size_t, parts> dead{};
  onThreads([&](std::size_t part) {
    const std::uint32_t* records = grouped_.data() + starts[part];
    const std::size_t size = starts[part + 1] - starts[part];
    TflatTable<TpackedInputs::Tslot>& table = in.byName_[part] =
        TflatTable<TpackedInputs::Tslot>(size);
    constexpr std::size_t ahead = 16;
    for (std::size_t k = 0; k < size; ++k) {
      if (k + ahead < size)
        __builtin_prefetch(&table.firstSlot(keyHash(in.names_[records[k + ahead]])));
      if (k + ahead / 2 < size) {
        const auto& next = table.firstSlot(keyHash(in.names_[records[k + ahead / 2]]));
        if (!next.empty()) __builtin_prefetch(&in.names_[next.record]);
      }
      const TnameKey key = in.names_[records[k]];
      auto& slot = table.findWhere(
          keyHash(key), [&](const TpackedInputs::Tslot& s) { return in.names_[s.record] == key; });
      if (slot.empty()) {
        table.added();
      } else {
        in.names_[slot.record] = deadKey;
        ++dead[part];
      }
      slot.record = records[k];
    }
  });
  std::vector<std::uint32_t>().swap(grouped_);
  std::size_t died = 0;
  for (std::size_t d : dead) died += d;
  return died;
}

void TinputsBuilder::compact() {
  // Records and their words move down over the dead ones, in file order of the live lines; the
  // words placed after the last record, of lines not yet added, move down behind them.
  TpackedInputs& in = inputs_;
  const std::size_t count = in.names_.size(), placed = all_.words.size() - in.firsts_.back();
  std::size_t kept = 0, word = 0;
  for (std::size_t r = 0; r < count; ++r) {
    if (in.names_[r] == deadKey) continue;
    const std::uint64_t from = in.firsts_[r], to = in.firsts_[r + 1];
    std::copy(all_.words.begin() + static_cast<std::ptrdiff_t>(from),
              all_.words.begin() + static_cast<std::ptrdiff_t>(to),
              all_.words.begin() + static_cast<std::ptrdiff_t>(word));
    in.names_[kept] = in.names_[r];
    in.firsts_[kept] = word;
    ++kept;
    word += to - from;
  }
  const auto tail = all_.words.begin() + static_cast<std::ptrdiff_t>(in.firsts_[count]);
  std::copy(tail, tail + static_cast<std::ptrdiff_t>(placed),
            all_.words.begin() + static_cast<std::ptrdiff_t>(word));
  in.names_.resize(kept);
  in.firsts_.resize(kept + 1);
  in.firsts_[kept] = word;
  all_.words.resize(word + placed);
  all_.length = static_cast<Tposition>(word * wordBits);
}

void TinputsBuilder::add(TpackedLine&& line) {
  inputs_.longest = std::max(inputs_.longest, line.length);
  if (line.name.size() > keptName_) return;
  all_.words.insert(all_.words.end(), line.bits.words.begin(), line.bits.words.end());
  addRecord(line.name);
}

void TinputsBuilder::addPlaced(std::string_view name, Tposition length) {
  inputs_.longest = std::max(inputs_.longest, length);
  if (name.size() <= keptName_)
    addRecord(name, recordsEnd() + static_cast<std::size_t>((length + wordBits - 1) / wordBits));
}

void TinputsBuilder::faultInWords(std::size_t words, unsigned threads) {
  words = std::min(words, all_.words.capacity());
  if (pool_ && words * sizeof(Tword) >= largeArray) {
    // Small pages even on one thread: a fresh huge page that the host took back costs 6 to 9 ms
    // on a virtual machine, one at a time however many threads ask, while small pages fault side
    // by side. The run reads each record's words in order, where small pages cost it little.
    preferSmallPages(all_.words.data(), words * sizeof(Tword));
    populateOnThreads(all_.words.data(), words * sizeof(Tword), *pool_, threads);
  }
}

namespace {

// `array` with room for `size` elements, a large room faulted in ahead on the threads of `pool`
// when set, before the elements held so far are copied in: copied first, they faulted the room's
// first page in as a huge one on this thread alone, which took 40 ms of a host that had taken the
// page back.
template <class Array>
void reserveFaultedIn(Array& array, std::size_t size, TthreadPool* pool) {
  if (array.capacity() >= size) return;
  moveToFreshRoom(array, size, [pool](void* at, std::size_t bytes) {
    if (pool && bytes >= largeArray) populateOnThreads(at, bytes, *pool, pool->size());
  });
}

}  // namespace

void TinputsBuilder::reserveLines(const TlinesForetold& foretold) {
  const std::size_t lines = foretold.lines;
  TthreadPool* const faultIn = foretold.distinctNames ? foretold.pool : nullptr;
  reserveFaultedIn(inputs_.names_, lines, faultIn);
  reserveFaultedIn(inputs_.firsts_, lines + 1, faultIn);
  reserveFaultedIn(all_.words, lines, faultIn);
  if (!foretold.distinctNames) return;
  // A file of as many names as lines then needs the last pass only, not one a doubling.
  nextPass_ = std::max(nextPass_, lines + lines / 4);
}

void TinputsBuilder::feed(std::string_view piece) {
  if (!inBits_) {
    std::size_t equals = std::min(piece.find('='), piece.size());
    for (char c : piece.substr(0, equals))
      if (c != ' ' && nameSize_ <= keptName_) name_[nameSize_++] = c;
    if (equals == piece.size()) return;
    inBits_ = true;
    piece.remove_prefix(equals + 1);  // the first "=" alone separates the halves
    all_.length = static_cast<Tposition>(all_.words.size() * wordBits);
  }
  if (nameSize_ <= keptName_) {
    packBits(all_, piece);
  } else {
    counted_ += static_cast<Tposition>(piece.size() - countSpaces(piece.data(), piece.size()));
  }
}

void TinputsBuilder::endLine() {
  if (nameSize_ <= keptName_) {
    // A line without "=" has no bits; one with them began at the word boundary set then.
    const std::size_t first = inputs_.firsts_.back();
    const auto length = inBits_ ? all_.length - static_cast<Tposition>(first * wordBits) : 0;
    inputs_.longest = std::max(inputs_.longest, length);
    addRecord(std::string_view(name_.data(), nameSize_));
  } else {
    inputs_.longest = std::max(inputs_.longest, counted_);
  }
  nameSize_ = 0;
  inBits_ = false;
  counted_ = 0;
}

TpackedInputs TinputsBuilder::take() {
  dropShadowed(true);
  inputs_.words_ = std::move(all_.words);
  all_ = {};
  return std::move(inputs_);
}

TpackedInputs readPackedStreams(TtextReader& file, std::size_t keptName,
                                const TlinesForetold& foretold) {
  TinputsBuilder inputs(keptName, foretold.pool);
  inputs.reserveLines(foretold);
  while (!file.atEnd()) {
    file.readLine([&inputs](std::string_view piece) { inputs.feed(piece); });
    inputs.endLine();
  }
  return inputs.take();
}

namespace {

constexpr std::size_t none = SIZE_MAX;

// Bytes of a line between two ends, within one slice of the file.
struct Tpiece {
  std::size_t begin, end;
  bool endsLine;  // a line end (CR, or Ctrl-Z) follows
  // Its bits as packed when the slice was cut: from `packedFrom` on (the piece's start when the
  // piece opens the slice and its line's state is not yet known, else after its first "="), at
  // word `word` of the slice's packed bits, `packed` of them.
  std::size_t packedFrom = none;
  std::size_t word = 0, packed = 0;
  // Given in file order: whether its bits are kept, the bit of the records' words that the first
  // goes to, and how many of the packed bits to skip (a name's bytes packed on the chance that
  // they were bits).
  bool kept = false;
  std::uint64_t offset = 0;
  std::size_t skip = 0;
};

struct Tslice {
  std::unique_ptr<char[]> owned;  // where the bytes are read to, when the file is not mapped
  const char* bytes = nullptr;
  std::size_t size = 0;
  bool short_ = false;   // the file's end lies in it
  bool ctrlZ = false;    // it holds the Ctrl-Z that ends the file
  bool crAtEnd = false;  // its last byte is a CR, whose LF would open the next slice
  std::vector<Tpiece> pieces;
  TpackedBits packed;  // the pieces' bits, each from a word boundary
};

// Packs bytes [from, end) of the slice for `piece`, from a fresh word.
void packPiece(Tslice& slice, Tpiece& piece, std::size_t from) {
  TpackedBits& packed = slice.packed;
  packed.length = static_cast<Tposition>(packed.words.size() * wordBits);
  piece.packedFrom = from;
  piece.word = packed.words.size();
  packBits(packed, std::string_view(slice.bytes + from, piece.end - from));
  piece.packed = static_cast<std::size_t>(packed.length) - piece.word * wordBits;
}

// Cuts the slice's bytes at line ends and packs the bits of each piece, as far as the piece alone
// tells where they start. Fewer bytes than `capacity` mean that the file ends in the slice.
void cutSlice(Tslice& slice, std::size_t capacity);

// The slice's bytes read at `offset`, none past `fileSize`, the size the file had at the start;
// a file that ends before that was cut short while it was read.
void readSlice(int fd, std::uint64_t offset, std::uint64_t fileSize, std::size_t capacity,
               Tslice& slice) {
  if (!slice.owned) slice.owned = std::make_unique_for_overwrite<char[]>(capacity);
  slice.bytes = slice.owned.get();
  const std::size_t wanted =
      offset < fileSize
          ? static_cast<std::size_t>(std::min<std::uint64_t>(capacity, fileSize - offset))
          : 0;
  slice.size = readAt(fd, slice.owned.get(), wanted, offset);
  if (slice.size < wanted) raiseInOutError(inputChangedError());
  cutSlice(slice, capacity);
}

// The slice's bytes where a view of the file holds them.
void viewSlice(const TfileView& view, std::size_t at, std::size_t capacity, Tslice& slice) {
  slice.bytes = view.data() + std::min(at, view.size());
  slice.size = at < view.size() ? std::min(capacity, view.size() - at) : 0;
  cutSlice(slice, capacity);
}

void cutSlice(Tslice& slice, std::size_t capacity) {
  slice.short_ = slice.size < capacity;
  slice.ctrlZ = slice.crAtEnd = false;
  slice.pieces.clear();
  slice.packed.words.clear();
  slice.packed.length = 0;
  const char* bytes = slice.bytes;
  for (std::size_t at = 0; at < slice.size;) {
    const std::size_t end = at + lineBreakAt(bytes + at, slice.size - at);
    Tpiece& piece = slice.pieces.emplace_back(Tpiece{at, end, end < slice.size});
    if (at == 0) {
      packPiece(slice, piece, 0);  // as if all bits: only the stitch knows
    } else if (const void* equals = std::memchr(bytes + at, '=', end - at)) {
      packPiece(slice, piece,
                static_cast<std::size_t>(static_cast<const char*>(equals) - bytes) + 1);
    }
    if (end == slice.size) break;
    if (bytes[end] == 26) {  // Ctrl-Z: nothing after it is read
      slice.ctrlZ = true;
      break;
    }
    at = end + 1;
    if (at < slice.size && bytes[at] == '\n') ++at;  // the LF after a CR belongs to the line end
    slice.crAtEnd = at == slice.size && at == end + 1;
  }
}

// Gives the pieces of each window to their lines in file order, and each kept piece its place
// among the records' words: a line's words follow those of the line before, so a line that runs on
// from one window into the next, always the last, grows at their end.
class TlineStitcher {
 public:
  explicit TlineStitcher(TinputsBuilder& inputs) : inputs_(inputs) {}

  // Gives every piece of the slices its line and its bits' place, and makes room there. False
  // once the file has ended at a Ctrl-Z.
  bool place(std::vector<Tslice>& slices, std::size_t count) {
    // A pass over the records may have moved the open line's words down behind them.
    next_ = inputs_.recordsEnd();
    for (Tline& line : lines_) {
      line.first = next_;
      line.before = line.length;
    }
    for (std::size_t s = 0; s < count; ++s) {
      Tslice& slice = slices[s];
      if (skipLF_ && !slice.pieces.empty() && slice.bytes[0] == '\n')
        slice.pieces.front().begin = 1;
      skipLF_ = slice.crAtEnd;
      for (Tpiece& piece : slice.pieces) {
        const bool ctrlZ = slice.ctrlZ && &piece == &slice.pieces.back();
        if (!open_ && piece.begin == piece.end && (!piece.endsLine || ctrlZ)) {
          if (ctrlZ) return false;  // the file ends at a line start
          continue;                 // the slice ends at a line start
        }
        if (!open_) openLine();
        placeInLine(slice, piece);
        if (piece.endsLine) endLine();
      }
      if (slice.ctrlZ) return false;
      if (slice.short_) return true;
    }
    return true;
  }

  // Adds the records of the lines that ended in the window, in file order; an open one stays for
  // the next window.
  void finish(bool fileEnded) {
    const std::size_t done = lines_.size() - (open_ && !fileEnded ? 1 : 0);
    for (std::size_t i = 0; i < done; ++i) inputs_.addPlaced(lines_[i].name, lines_[i].length);
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(done));
  }

 private:
  struct Tline {
    std::string name;       // cut one byte past the kept length
    Tposition length = 0;   // its bits so far, kept or not
    std::size_t first = 0;  // where its words start
    Tposition before = 0;   // its bits before the window
  };

  bool keeps(const Tline& line) const { return line.name.size() <= inputs_.keptName(); }

  void openLine() {
    lines_.push_back(Tline{{}, 0, next_, 0});
    inBits_ = false;
    open_ = true;
  }

  void endLine() {
    const Tline& line = lines_.back();
    if (keeps(line))
      next_ = line.first + static_cast<std::size_t>((line.length + wordBits - 1) / wordBits);
    open_ = false;
  }

  void placeInLine(const Tslice& slice, Tpiece& piece) {
    Tline& line = lines_.back();
    const char* bytes = slice.bytes;
    if (!inBits_) {
      const void* found = std::memchr(bytes + piece.begin, '=', piece.end - piece.begin);
      const std::size_t equals =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) : piece.end;
      for (std::size_t i = piece.begin; i < equals && keeps(line); ++i)
        if (bytes[i] != ' ') line.name += bytes[i];
      if (!found) return;  // all of it is name
      inBits_ = true;
      // Packed from the piece's start, the name's bytes and the "=" came along: skip them.
      if (piece.packedFrom <= equals)
        piece.skip = equals + 1 - piece.packedFrom -
                     countSpaces(bytes + piece.packedFrom, equals - piece.packedFrom);
    }
    if (piece.packedFrom == none) return;
    const std::size_t bits = piece.packed - piece.skip;
    const std::uint64_t at = static_cast<std::uint64_t>(line.length);
    line.length += static_cast<Tposition>(bits);
    if (!keeps(line) || bits == 0) return;  // a name no leaf can read: its bits are only counted
    piece.kept = true;
    piece.offset = line.first * std::uint64_t{wordBits} + at;
    // The words the piece shares with a neighbour are filled by OR, so they start at 0 unless
    // they already hold bits from an earlier window.
    const std::uint64_t first = piece.offset / wordBits,
                        last = (piece.offset + bits - 1) / wordBits,
                        filled =
                            line.first +
                            (static_cast<std::uint64_t>(line.before) + wordBits - 1) / wordBits;
    inputs_.growWords(last + 1);
    Tword* words = inputs_.words();
    if (first >= filled) words[first] = 0;
    if (last >= filled) words[last] = 0;
  }

  TinputsBuilder& inputs_;
  std::vector<Tline> lines_;  // the lines with pieces in the window, the open one last
  std::size_t next_ = 0;      // where the words of the next line to open start
  bool open_ = false, inBits_ = false, skipLF_ = false;
};

// 64 bits of `words` from bit `at` on; bits past `count` read 0.
[[gnu::always_inline]] inline Tword bitsAt(const Tword* words, std::size_t count, std::size_t at) {
  if (at >= count) return 0;
  const std::size_t w = at / wordBits;
  const auto shift = static_cast<unsigned>(at % wordBits);
  Tword value = words[w] >> shift;
  if (shift != 0 && at + wordBits - shift < count) value |= words[w + 1] << (wordBits - shift);
  return value;
}

// Puts bits [skip, count) of `source` into `words` from bit `offset` on. Words wholly its own are
// stored; the first and last, which a neighbouring piece may share, are ORed in atomically.
void placeBits(Tword* words, std::uint64_t offset, const Tword* source, std::size_t count,
               std::size_t skip) {
  const std::uint64_t bits = count - skip;
  const std::uint64_t first = offset / wordBits, last = (offset + bits - 1) / wordBits;
  const auto shift = static_cast<unsigned>(offset % wordBits);
  for (std::uint64_t w = first; w <= last; ++w) {
    // Destination word w holds source bits from skip + w * 64 - offset on.
    Tword value;
    if (w == first) {
      value = bitsAt(source, count, skip) << shift;
    } else {
      value = bitsAt(source, count, skip + (w * wordBits - offset));
    }
    if (w == last && (offset + bits) % wordBits != 0)
      value &= (Tword{1} << ((offset + bits) % wordBits)) - 1;
    const bool own = (w > first || shift == 0) && (w < last || (offset + bits) % wordBits == 0);
    if (own) {
      words[w] = value;
    } else {
      std::atomic_ref<Tword>(words[w]).fetch_or(value, std::memory_order_relaxed);
    }
  }
}

// Puts the kept bits of a slice's pieces into the records' words.
void placeSlice(const Tslice& slice, Tword* words) {
  for (const Tpiece& piece : slice.pieces) {
    if (!piece.kept) continue;
    placeBits(words, piece.offset, slice.packed.words.data() + piece.word, piece.packed,
              piece.skip);
  }
}

}  // namespace

TpackedInputs readPackedStreams(int fd, std::size_t keptName, TthreadPool& pool, unsigned threads,
                                std::size_t sliceBytes, const TreadHook& beforeRead,
                                bool faultInAhead) {
  TinputsBuilder inputs(keptName, &pool);
  TlineStitcher stitcher(inputs);
  std::vector<Tslice> slices(std::max(2u, 2 * threads));
  // The file is read up to the size it had at the start, by windows that are mapped where the
  // file can be, which spares copying them, and read where it cannot.
  const TfileStatus opened = fileStatus(fd);
  const std::uint64_t size = opened.size;
  // A byte is at most a bit, and every line starts a word: pages reserved and not used are never
  // touched, unless faulted in ahead. On a virtual machine the first touch of a page can cost far
  // more than the bits written to it, and the threads that place a window's bits would wait on
  // it.
  const auto bound = static_cast<std::size_t>(size / wordBits + size / 4096 + 16);
  inputs.reserveWords(bound);
  if (faultInAhead) inputs.faultInWords(bound, threads);
  for (std::uint64_t offset = 0;;) {
    std::unique_ptr<TfileView> view;
    if (offset < size)
      view = TfileView::map(fd, offset,
                            static_cast<std::size_t>(std::min<std::uint64_t>(
                                slices.size() * sliceBytes, size - offset)));
    if (beforeRead) beforeRead(fd);
    pool.parallelFor(slices.size(), threads, [&](std::size_t s, unsigned) {
      if (view) return viewSlice(*view, s * sliceBytes, sliceBytes, slices[s]);
      readSlice(fd, offset + s * sliceBytes, size, sliceBytes, slices[s]);
    });
    // The file ends in the first short slice; what later slices may hold is not read.
    std::size_t count = 0;
    while (count < slices.size() && !slices[count].short_) ++count;
    bool fileEnded = count < slices.size();
    if (fileEnded) ++count;
    fileEnded = !stitcher.place(slices, count) || fileEnded;
    // The view's bytes are all read by now; each slice's pages are given back beside the placing,
    // which spares the thread that unmaps the view their zapping, one page at a time.
    if (view) view->check();
    pool.parallelFor(count, threads, [&](std::size_t s, unsigned) {
      placeSlice(slices[s], inputs.words());
      if (view) view->release(s * sliceBytes, sliceBytes);
    });
    stitcher.finish(fileEnded);
    if (fileEnded) break;
    offset += count * sliceBytes;
  }
  // A cut within the last page of a mapped window faults on no page: its bytes just read as zeros.
  checkUnchanged(fd, opened);
  return inputs.take();
}

TpackedInputs readPackedStreams(const std::string& fileName, std::size_t keptName) {
  TtextReader file(fileName);
  TpackedInputs inputs = readPackedStreams(file, keptName);
  file.close();
  return inputs;
}
