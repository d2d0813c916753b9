#include "packedStreamsU.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <utility>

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

TpackedInputs readPackedStreams(TtextReader& file, std::size_t keptName) {
  TpackedInputs inputs;
  std::unordered_map<std::string, std::size_t> byName;
  readPackedLines(file, keptName, [&](TpackedLine&& line) {
    inputs.longest = std::max(inputs.longest, line.length);
    if (line.name.size() > keptName) return;
    // Only the last line of a name can be found, so it takes the earlier one's place.
    auto [at, isNew] = byName.try_emplace(line.name, inputs.records.size());
    if (isNew) {
      inputs.records.push_back(std::move(line));
    } else {
      inputs.records[at->second] = std::move(line);
    }
  });
  return inputs;
}

TpackedInputs readPackedStreams(const std::string& fileName, std::size_t keptName) {
  TtextReader file(fileName);
  TpackedInputs inputs = readPackedStreams(file, keptName);
  file.close();
  return inputs;
}

void writeBitText(TtextWriter& file, const TpackedBits& bits) {
  // Up to 64 KiB of text per reserve, and never more than the buffer holds.
  const std::size_t chunkWords = std::clamp<std::size_t>(file.capacity() / wordBits, 1, 1024);
  auto fullWords = static_cast<std::size_t>(bits.length / wordBits);
  for (std::size_t w = 0; w < fullWords;) {
    std::size_t n = std::min(chunkWords, fullWords - w);
    char* out = file.reserve(n * wordBits);
    for (std::size_t end = w + n; w < end; ++w) {
      Tword word = bits.words[w];
      for (unsigned b = 0; b < 8; ++b, out += 8, word >>= 8)
        std::memcpy(out, bitText[word & 0xFF].data(), 8);
    }
    file.commit(n * wordBits);
  }
  auto rest = static_cast<unsigned>(bits.length % wordBits);
  if (rest == 0) return;
  char* out = file.reserve(rest);  // rest < 64 <= capacity
  Tword word = bits.words[fullWords];
  for (unsigned i = 0; i < rest; ++i) out[i] = (word >> i) & 1 ? '1' : '0';
  file.commit(rest);
}

void writePackedStreams(TtextWriter& file, const std::vector<TpackedResult>& results) {
  for (auto result = results.rbegin(); result != results.rend(); ++result) {
    file.write(result->name);
    file.write("=");
    file.write(result->prefix);
    writeBitText(file, result->bits);
    file.write("\r\n");
  }
}

void writePackedStreams(const std::string& fileName, const std::vector<TpackedResult>& results) {
  TtextWriter file = TtextWriter::create(fileName);
  writePackedStreams(file, results);
  file.close();
}
