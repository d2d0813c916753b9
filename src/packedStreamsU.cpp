#include "packedStreamsU.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bit i set where byte i equals `value` (count <= 64).
Tword byteMask(const char* bytes, std::size_t count, char value) {
  Tword mask = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] == value) mask |= Tword{1} << i;
  return mask;
}

struct TblockMasks {
  Tword truth, spaces;
};

// The truth and space masks of 64 bytes: two unsigned compares per 16 bytes.
TblockMasks blockMasks(const char* bytes) {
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

// The bits of `bits` at the positions set in `keep`, packed downwards.
Tword compact(Tword bits, Tword keep) {
  Tword out = 0;
  for (unsigned k = 0; keep; keep &= keep - 1, ++k)
    out |= ((bits >> std::countr_zero(keep)) & 1) << k;
  return out;
}

// Appends the truth of every non-space byte of `bytes`.
void packBits(TpackedBits& bits, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 64; p += 64, n -= 64) {
    TblockMasks m = blockMasks(p);
    if (m.spaces == 0) {
      bits.append(m.truth, 64);
    } else {
      Tword keep = ~m.spaces;
      bits.append(compact(m.truth, keep), static_cast<unsigned>(std::popcount(keep)));
    }
  }
  if (n == 0) return;
  Tword keep = ~byteMask(p, n, ' ') & ((Tword{1} << n) - 1);
  bits.append(compact(truthMask(p, n), keep), static_cast<unsigned>(std::popcount(keep)));
}

std::size_t countNonSpaces(std::string_view bytes) {
  return bytes.size() - static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), ' '));
}

// "0"/"1" text of every byte value, least significant bit first.
constexpr std::array<std::array<char, 8>, 256> makeBitText() {
  std::array<std::array<char, 8>, 256> table{};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned i = 0; i < 8; ++i) table[v][i] = (v >> i) & 1 ? '1' : '0';
  return table;
}
constexpr auto bitText = makeBitText();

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
    line_.length += static_cast<Tposition>(countNonSpaces(piece));
  }
}

TpackedLine TlinePacker::take() {
  if (keepsBits()) line_.length = line_.bits.length;
  inBits_ = false;
  return std::exchange(line_, TpackedLine{});
}

namespace {

// Collects the lines of a signal file as the engine keeps them.
class TinputsBuilder {
 public:
  explicit TinputsBuilder(std::size_t keptName) : keptName_(keptName) {}
  void add(TpackedLine&& line) {
    inputs_.longest = std::max(inputs_.longest, line.length);
    if (line.name.size() > keptName_) return;
    // Only the last line of a name can be found, so it takes the earlier one's place.
    auto [at, isNew] = byName_.try_emplace(line.name, inputs_.records.size());
    if (isNew) {
      inputs_.records.push_back(std::move(line));
    } else {
      inputs_.records[at->second] = std::move(line);
    }
  }
  TpackedInputs take() { return std::move(inputs_); }

 private:
  std::size_t keptName_;
  TpackedInputs inputs_;
  std::unordered_map<std::string, std::size_t> byName_;
};

}  // namespace

TpackedInputs readPackedStreams(TtextReader& file, std::size_t keptName) {
  TinputsBuilder inputs(keptName);
  readPackedLines(file, keptName, [&inputs](TpackedLine&& line) { inputs.add(std::move(line)); });
  return inputs.take();
}

namespace {

constexpr std::size_t none = SIZE_MAX;

// Bytes of a line between two ends, within one slice of the file.
struct Tpiece {
  std::size_t begin, end;
  std::size_t equals;  // the first "=" in [begin, end), or none
  bool endsLine;       // a line end (CR, or Ctrl-Z) follows
  // Given in file order:
  std::size_t bitsFrom = none;  // where its bits start, if it holds any
  std::size_t line = 0;         // the window's line it belongs to
  bool kept = false;
  // Packed in parallel:
  TpackedBits bits;
  Tposition counted = 0;  // bits of a line whose bits are not kept
};

struct Tslice {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  bool short_ = false;   // the file's end lies in it
  bool ctrlZ = false;    // it holds the Ctrl-Z that ends the file
  bool crAtEnd = false;  // its last byte is a CR, whose LF would open the next slice
  std::vector<Tpiece> pieces;
};

// Reads slice bytes at `offset` (fewer at the file's end) and cuts them at line ends.
void readSlice(int fd, off_t offset, std::size_t capacity, Tslice& slice) {
  if (!slice.bytes) slice.bytes = std::make_unique_for_overwrite<char[]>(capacity);
  slice.size = 0;
  while (slice.size < capacity) {
    ssize_t n = ::pread(fd, slice.bytes.get() + slice.size, capacity - slice.size,
                        offset + static_cast<off_t>(slice.size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raiseInOutError(errno);
    if (n == 0) break;
    slice.size += static_cast<std::size_t>(n);
  }
  slice.short_ = slice.size < capacity;
  slice.ctrlZ = slice.crAtEnd = false;
  slice.pieces.clear();
  const char* bytes = slice.bytes.get();
  for (std::size_t at = 0; at < slice.size;) {
    std::size_t end = at + lineBreakAt(bytes + at, slice.size - at);
    const void* equals = std::memchr(bytes + at, '=', end - at);
    Tpiece& piece = slice.pieces.emplace_back();
    piece.begin = at;
    piece.end = end;
    piece.equals =
        equals ? static_cast<std::size_t>(static_cast<const char*>(equals) - bytes) : none;
    piece.endsLine = end < slice.size;
    if (end == slice.size) break;
    if (bytes[end] == 26) {  // Ctrl-Z: nothing after it is read
      slice.ctrlZ = true;
      break;
    }
    at = end + 1;
    if (at < slice.size && bytes[at] == '\n') ++at;  // the LF after a CR belongs to the line end
    slice.crAtEnd = at == slice.size && bytes[end] == 13 && at == end + 1;
  }
}

// The lines of a window, given their pieces in file order. A line may run on from one window into
// the next; the reader keeps it open until its end.
class TlineStitcher {
 public:
  explicit TlineStitcher(std::size_t keptName) : keptName_(keptName) {}

  // Gives every piece of the slices to its line. False once the file has ended at a Ctrl-Z.
  bool place(std::vector<Tslice>& slices, std::size_t count) {
    for (std::size_t s = 0; s < count; ++s) {
      Tslice& slice = slices[s];
      if (skipLF_ && !slice.pieces.empty() && slice.size > 0 && slice.bytes[0] == '\n')
        slice.pieces.front().begin = 1;
      skipLF_ = slice.crAtEnd;
      for (Tpiece& piece : slice.pieces) {
        const bool empty = piece.begin == piece.end;
        if (!open_ && empty && (!piece.endsLine || isCtrlZ(slice, piece))) {
          if (isCtrlZ(slice, piece)) return false;  // the file ends at a line start
          continue;                                 // the slice ends at a line start
        }
        if (!open_) openLine();
        placeInLine(slice, piece);
        if (piece.endsLine) open_ = false;
      }
      if (slice.ctrlZ) return false;
      if (slice.short_) return true;
    }
    return true;
  }

  // Appends the packed pieces to their lines and hands every finished line to `sink`.
  template <class Sink>
  void finish(std::vector<Tslice>& slices, std::size_t count, bool fileEnded, Sink&& sink) {
    std::size_t done = 0;
    for (std::size_t s = 0; s < count; ++s) {
      for (Tpiece& piece : slices[s].pieces) {
        if (piece.line == none) continue;
        TpackedLine& line = lines_[piece.line - first_];
        if (piece.kept && line.bits.length == 0) {
          line.bits = std::move(piece.bits);
        } else if (piece.kept) {
          line.bits.append(piece.bits);
        } else {
          line.length += piece.counted;
        }
        if (piece.endsLine) emit(line, sink), ++done;
      }
    }
    if (fileEnded && open_) emit(lines_.back(), sink), ++done;
    // Finished lines leave; an open one stays for the next window.
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(done));
    first_ += done;
  }

 private:
  static bool isCtrlZ(const Tslice& slice, const Tpiece& piece) {
    return slice.ctrlZ && &piece == &slice.pieces.back();
  }

  void openLine() {
    lines_.emplace_back();
    inBits_ = false;
    open_ = true;
  }

  void placeInLine(const Tslice& slice, Tpiece& piece) {
    TpackedLine& line = lines_.back();
    piece.line = first_ + lines_.size() - 1;
    if (!inBits_) {
      std::size_t nameEnd = piece.equals == none ? piece.end : piece.equals;
      for (std::size_t i = piece.begin; i < nameEnd && line.name.size() <= keptName_; ++i)
        if (slice.bytes[i] != ' ') line.name += slice.bytes[i];
      if (piece.equals == none || piece.equals < piece.begin) return;  // all of it is name
      inBits_ = true;
      piece.bitsFrom = piece.equals + 1;
    } else {
      piece.bitsFrom = piece.begin;
    }
    piece.kept = line.name.size() <= keptName_;
  }

  template <class Sink>
  void emit(TpackedLine& line, Sink&& sink) {
    if (line.name.size() <= keptName_) line.length = line.bits.length;
    sink(std::move(line));
  }

  std::size_t keptName_;
  std::vector<TpackedLine> lines_;  // lines with pieces in the window, the open one last
  std::size_t first_ = 0;           // the number of lines finished in earlier windows
  bool open_ = false, inBits_ = false, skipLF_ = false;
};

// Packs the bits of a slice's pieces, or counts those of lines that keep none.
void packSlice(Tslice& slice) {
  for (Tpiece& piece : slice.pieces) {
    if (piece.bitsFrom == none || piece.bitsFrom >= piece.end) continue;
    std::string_view bytes(slice.bytes.get() + piece.bitsFrom, piece.end - piece.bitsFrom);
    if (piece.kept) {
      packBits(piece.bits, bytes);
    } else {
      piece.counted = static_cast<Tposition>(countNonSpaces(bytes));
    }
  }
}

}  // namespace

TpackedInputs readPackedStreams(int fd, std::size_t keptName, TthreadPool& pool, unsigned threads,
                                std::size_t sliceBytes) {
  TinputsBuilder inputs(keptName);
  TlineStitcher stitcher(keptName);
  std::vector<Tslice> slices(std::max(2u, 2 * threads));
  for (off_t offset = 0;;) {
    pool.parallelFor(slices.size(), threads, [&](std::size_t s, unsigned) {
      readSlice(fd, offset + static_cast<off_t>(s * sliceBytes), sliceBytes, slices[s]);
    });
    // The file ends in the first short slice; what later slices may hold is not read.
    std::size_t count = 0;
    while (count < slices.size() && !slices[count].short_) ++count;
    bool fileEnded = count < slices.size();
    if (fileEnded) ++count;
    for (std::size_t s = 0; s < count; ++s)
      for (Tpiece& piece : slices[s].pieces) piece.line = none;
    fileEnded = !stitcher.place(slices, count) || fileEnded;
    pool.parallelFor(count, threads, [&](std::size_t s, unsigned) { packSlice(slices[s]); });
    stitcher.finish(slices, count, fileEnded,
                    [&inputs](TpackedLine&& line) { inputs.add(std::move(line)); });
    if (fileEnded) break;
    offset += static_cast<off_t>(count * sliceBytes);
  }
  return inputs.take();
}

TpackedInputs readPackedStreams(const std::string& fileName, std::size_t keptName) {
  TtextReader file(fileName);
  TpackedInputs inputs = readPackedStreams(file, keptName);
  file.close();
  return inputs;
}

void expandBits(const TpackedBits& bits, Tposition from, Tposition to, char* out) {
  auto bit = [&bits](Tposition p) {
    return (bits.words[static_cast<std::size_t>(p / wordBits)] >> (p % wordBits)) & 1;
  };
  for (; from < to && from % 8 != 0; ++from) *out++ = bit(from) ? '1' : '0';
  // Whole bytes of bits through the table, eight positions a copy.
  for (; from + 8 <= to; from += 8, out += 8) {
    auto byte = (bits.words[static_cast<std::size_t>(from / wordBits)] >> (from % wordBits)) & 0xFF;
    std::memcpy(out, bitText[byte].data(), 8);
  }
  for (; from < to; ++from) *out++ = bit(from) ? '1' : '0';
}

TresultWriter::TresultWriter(const std::vector<TpackedResult>& results, unsigned threads,
                             std::size_t chunkBytes)
    : threads_(std::max(1u, threads)), chunk_(std::max<std::size_t>(1, chunkBytes)) {
  lines_.reserve(results.size());
  for (auto result = results.rbegin(); result != results.rend(); ++result) {
    Tline& line =
        lines_.emplace_back(Tline{size_, result->name + "=" + result->prefix, &result->bits});
    size_ += line.head.size() + static_cast<std::uint64_t>(result->bits.length) + 2;
  }
  // One slot more than the threads at work lets a finished chunk wait for its turn while the
  // others go on.
  slots_.resize(threads_ == 1 ? 1 : 2 * threads_ + 2);
  for (TbyteBuffer& slot : slots_) slot.room(std::min<std::uint64_t>(chunk_, size_));
}

void TresultWriter::render(std::uint64_t from, std::uint64_t to, char* out) const {
  auto line = std::upper_bound(lines_.begin(), lines_.end(), from,
                               [](std::uint64_t at, const Tline& l) { return at < l.start; });
  for (--line; from < to; ++line) {
    const std::uint64_t head = line->start, bits = head + line->head.size(),
                        end = bits + static_cast<std::uint64_t>(line->bits->length);
    if (from < bits) {
      std::uint64_t n = std::min(to, bits) - from;
      std::memcpy(out, line->head.data() + (from - head), n);
      out += n, from += n;
    }
    if (from < to && from < end) {
      std::uint64_t n = std::min(to, end) - from;
      expandBits(*line->bits, static_cast<Tposition>(from - bits),
                 static_cast<Tposition>(from - bits + n), out);
      out += n, from += n;
    }
    for (; from < to && from < end + 2; ++from) *out++ = from == end ? '\r' : '\n';
  }
}

void TresultWriter::write(TtextWriter& file, TthreadPool& pool) {
  if (size_ == 0) return;
  const int fd = file.descriptor();
  // Reserved first, so that no write fails part way for want of space: writing into reserved
  // space is also cheaper. A file system that cannot reserve just takes the writes.
  ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size_));
  TorderedOutput<TbyteBuffer> output(slots_, SIZE_MAX, [&file](TbyteBuffer& text) {
    file.write(text.view());
    text.clear();
  });
  const std::size_t tasks = static_cast<std::size_t>((size_ + chunk_ - 1) / chunk_);
  try {
    pool.parallelFor(tasks, threads_, [&](std::size_t task, unsigned) {
      try {
        TbyteBuffer* text = output.begin(task);
        if (!text) return;
        const std::uint64_t from = task * chunk_,
                            to = std::min<std::uint64_t>(size_, from + chunk_);
        render(from, to, text->room(static_cast<std::size_t>(to - from)));
        text->commit(static_cast<std::size_t>(to - from));
        output.end(task);
      } catch (...) {
        output.abandon();
        throw;
      }
    });
    file.flush();
  } catch (const EInOutError&) {
    // What was written is a correct prefix: give back the space reserved past it.
    struct stat status;
    if (::fstat(fd, &status) == 0) ::ftruncate(fd, status.st_size);
    throw;
  }
}

void writePackedStreams(TtextWriter& file, const std::vector<TpackedResult>& results) {
  TthreadPool pool(1);
  TresultWriter(results, 1, TtextWriter::defaultCapacity).write(file, pool);
}

void writePackedStreams(const std::string& fileName, const std::vector<TpackedResult>& results) {
  TtextWriter file = TtextWriter::create(fileName);
  writePackedStreams(file, results);
  file.close();
}
