#include "vcdWriterU.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101;

// The truth of 8 bit bytes at once, byte i to bit i: a byte is true from "1" up, unsigned. Below
// 128, adding 0x4F carries into the top bit exactly from "1" (0x31) up, and never out of the byte.
unsigned trueBits8(std::uint64_t bytes) {
  std::uint64_t tops = (bytes | ((bytes & 0x7F * kEachByte) + 0x4F * kEachByte)) & 0x80 * kEachByte;
  return static_cast<unsigned>(((tops >> 7) * 0x0102040810204080) >> 56 & 0xFF);
}

bool hasSpace8(std::uint64_t bytes) {
  std::uint64_t zeroWhereSpace = bytes ^ (' ' * kEachByte);
  return ((zeroWhereSpace - kEachByte) & ~zeroWhereSpace & 0x80 * kEachByte) != 0;
}

}  // namespace

void TpackedSplitter::piece(std::string_view bytes) {
  std::size_t i = 0;
  if (!inBits_) {
    for (; i < bytes.size() && bytes[i] != '='; ++i)
      if (bytes[i] != ' ') signal_.name += bytes[i];
    if (i == bytes.size()) return;
    inBits_ = true;
    ++i;  // the first "=" alone separates the halves
  }
  // Eight bytes at a time where no space needs dropping; the byte order puts byte i in bit i.
  for (; std::endian::native == std::endian::little && i + 8 <= bytes.size(); i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, bytes.data() + i, 8);
    if (hasSpace8(eight)) {
      for (std::size_t k = i; k < i + 8; ++k) addBit(bytes[k]);
      continue;
    }
    std::uint64_t bits = trueBits8(eight);
    word_ |= bits << used_;
    used_ += 8;
    if (used_ >= 64) {
      signal_.words.push_back(word_);
      used_ -= 64;
      word_ = used_ == 0 ? 0 : bits >> (8 - used_);
    }
  }
  for (; i < bytes.size(); ++i) addBit(bytes[i]);
}

void TpackedSplitter::addBit(char bit) {
  if (bit == ' ') return;
  word_ |= std::uint64_t{isTrueBit(bit)} << used_;
  if (++used_ == 64) {
    signal_.words.push_back(word_);
    word_ = 0;
    used_ = 0;
  }
}

TpackedSignal TpackedSplitter::finish() {
  signal_.length = static_cast<Tposition>(signal_.words.size() * 64 + used_);
  signal_.words.push_back(word_);  // the partial word, or the zero word past a full one
  TpackedSignal done = std::exchange(signal_, TpackedSignal{});
  inBits_ = false;
  word_ = 0;
  used_ = 0;
  return done;
}

std::vector<TpackedSignal> readPackedSignals(TtextReader& file) {
  std::vector<TpackedSignal> signals;
  TpackedSplitter splitter;
  while (!file.atEnd()) {
    file.readLine([&splitter](std::string_view bytes) { splitter.piece(bytes); });
    signals.push_back(splitter.finish());
  }
  return signals;
}

std::string scopeName(std::string_view path) {
  std::string_view base = path.substr(path.find_last_of('/') + 1);
  std::size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return std::string(base);
}

std::string legalName(std::string_view name) {
  if (name.empty()) return "_";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string legal;
  legal.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                 (byte >= '0' && byte <= '9') || byte == '_';
    if (plain) {
      legal += c;
    } else {
      legal += '_';
      legal += hex[byte >> 4];
      legal += hex[byte & 15];
    }
  }
  return legal;
}

std::string TnameSet::claim(const std::string& name) {
  if (taken_.insert(name).second) return name;
  // Counting on from the last suffix handed out keeps many claims of one name linear.
  std::uint64_t& suffix = nextSuffix_.try_emplace(name, 2).first->second;
  for (;; ++suffix) {
    std::string candidate = name + "_" + std::to_string(suffix);
    if (taken_.insert(candidate).second) {
      ++suffix;
      return candidate;
    }
  }
}

std::string identifierCode(std::size_t index) {
  // Bijective base 94, so that every string of printable bytes is used once.
  std::string code;
  for (;;) {
    code += static_cast<char>('!' + index % 94);
    if (index < 94) return code;
    index = index / 94 - 1;
  }
}

bool isTimescale(std::string_view unit) {
  std::size_t digits = 0;
  while (digits < unit.size() && unit[digits] >= '0' && unit[digits] <= '9') ++digits;
  std::string_view number = unit.substr(0, digits), suffix = unit.substr(digits);
  if (number != "1" && number != "10" && number != "100") return false;
  for (std::string_view known : {"s", "ms", "us", "ns", "ps", "fs"})
    if (suffix == known) return true;
  return false;
}

namespace {

// An identifier code held in place, so that writing one is a fixed-size copy.
struct Tcode {
  std::array<char, 7> bytes{};
  std::uint8_t size = 0;
};

struct Twire {
  const std::uint64_t* words;
  std::size_t wordCount;
  Tcode code;
};

// A change as collected for one time step: the wire's number and its new value in the low bit.
using Tchange = std::uint32_t;

char* putTime(char* at, Tposition time) {
  *at++ = '#';
  at = std::to_chars(at, at + 20, time).ptr;
  *at++ = '\n';
  return at;
}

char* putValue(char* at, bool value, const Tcode& code) {
  *at++ = value ? '1' : '0';
  std::memcpy(at, code.bytes.data(), code.bytes.size());
  at += code.size;
  *at++ = '\n';
  return at;
}

constexpr std::size_t kMostValue = sizeof(Tcode::bytes) + 2;  // room one value line may take

// One time step with its changes, in one piece of the buffer when it fits there.
void writeStep(TtextWriter& out, Tposition time, const std::vector<Twire>& wires,
               const std::vector<Tchange>& changes) {
  char* at = out.reserve(32);
  out.commit(static_cast<std::size_t>(putTime(at, time) - at));
  std::size_t batch = out.capacity() / kMostValue;
  for (std::size_t first = 0; first < changes.size(); first += batch) {
    std::size_t last = std::min(changes.size(), first + batch);
    char* start = at = out.reserve((last - first) * kMostValue);
    for (std::size_t i = first; i < last; ++i)
      at = putValue(at, changes[i] & 1, wires[changes[i] >> 1].code);
    out.commit(static_cast<std::size_t>(at - start));
  }
}

// Writes the changes at times 1 to length - 1, 64 positions (one word of every wire) at a time.
// Only wires whose words reach the current word are looked at, so a long signal beside many
// short ones costs its own length, not theirs.
void writeChanges(TtextWriter& out, const std::vector<Twire>& wires, Tposition length) {
  std::vector<std::uint32_t> live(wires.size());
  for (std::uint32_t i = 0; i < live.size(); ++i) live[i] = i;
  std::stable_sort(live.begin(), live.end(), [&wires](std::uint32_t a, std::uint32_t b) {
    return wires[a].wordCount > wires[b].wordCount;
  });
  std::size_t liveCount = live.size();

  std::array<std::vector<Tchange>, 64> changedAt;  // the changes at each bit of the word
  auto words = static_cast<std::size_t>((length + 63) / 64);
  for (std::size_t w = 0; w < words; ++w) {
    while (liveCount > 0 && wires[live[liveCount - 1]].wordCount <= w) --liveCount;
    std::uint64_t inRange = ~std::uint64_t{0};
    if (w == words - 1 && length % 64 != 0) inRange = (std::uint64_t{1} << (length % 64)) - 1;
    if (w == 0) inRange &= ~std::uint64_t{1};  // time 0 is in $dumpvars

    std::uint64_t anyChange = 0;
    for (std::size_t k = 0; k < liveCount; ++k) {
      const std::uint64_t* bits = wires[live[k]].words;
      std::uint64_t now = bits[w];
      std::uint64_t before = (now << 1) | (w > 0 ? bits[w - 1] >> 63 : 0);
      std::uint64_t changes = (now ^ before) & inRange;
      anyChange |= changes;
      for (; changes != 0; changes &= changes - 1) {
        auto bit = static_cast<unsigned>(std::countr_zero(changes));
        changedAt[bit].push_back(live[k] << 1 | static_cast<Tchange>((now >> bit) & 1));
      }
    }
    for (; anyChange != 0; anyChange &= anyChange - 1) {
      auto bit = static_cast<unsigned>(std::countr_zero(anyChange));
      writeStep(out, static_cast<Tposition>(w * 64 + bit), wires, changedAt[bit]);
      changedAt[bit].clear();
    }
  }
}

}  // namespace

void writeVcd(TtextWriter& out, const std::vector<TsignalFile>& files, std::string_view timescale) {
  std::vector<Twire> wires;
  Tposition length = 0;
  out.write("$timescale ");
  out.write(timescale);
  out.write(" $end\n");
  TnameSet scopes;
  for (const TsignalFile& file : files) {
    out.write("$scope module " + scopes.claim(legalName(file.scope)) + " $end\n");
    TnameSet names;
    for (const TpackedSignal& signal : file.signals) {
      if (wires.size() >= (std::size_t{1} << 31)) throw std::length_error("too many signals");
      std::string code = identifierCode(wires.size());
      Twire& wire = wires.emplace_back(Twire{signal.words.data(), signal.words.size(), {}});
      std::memcpy(wire.code.bytes.data(), code.data(), code.size());
      wire.code.size = static_cast<std::uint8_t>(code.size());
      out.write("$var wire 1 " + code + " " + names.claim(legalName(signal.name)) + " $end\n");
      length = std::max(length, signal.length);
    }
    out.write("$upscope $end\n");
  }
  out.write("$enddefinitions $end\n");
  if (length == 0) return;  // no position, so no value to dump

  out.write("#0\n$dumpvars\n");
  for (const Twire& wire : wires) {
    char* at = out.reserve(kMostValue);
    out.commit(static_cast<std::size_t>(putValue(at, wire.words[0] & 1, wire.code) - at));
  }
  out.write("$end\n");
  writeChanges(out, wires, length);
  char* at = out.reserve(32);
  out.commit(static_cast<std::size_t>(putTime(at, length) - at));
}
