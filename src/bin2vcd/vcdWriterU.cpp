#include "vcdWriterU.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "escapedTextU.h"

TsignalFile readSignalFile(TtextReader& file, std::string_view path) {
  TsignalFile signals{scopeName(path), {}};
  readPackedLines(file, SIZE_MAX,
                  [&signals](TpackedLine&& line) { signals.signals.push_back(std::move(line)); });
  return signals;
}

std::string scopeName(std::string_view path) {
  std::string_view base = path.substr(path.find_last_of('/') + 1);
  std::size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return std::string(base);
}

namespace {

// Names in a dump: every byte that a rule refuses becomes "_" and two upper-case hex digits.
constexpr TescapeRule identifierBytes{[](unsigned char byte) {
                                        return (byte >= 'a' && byte <= 'z') ||
                                               (byte >= 'A' && byte <= 'Z') ||
                                               (byte >= '0' && byte <= '9') || byte == '_';
                                      },
                                      "_", true};
constexpr TescapeRule printableBytes{[](unsigned char byte) { return byte >= '!' && byte <= '~'; },
                                     "_", true};

}  // namespace

std::string legalName(std::string_view name) {
  if (name.empty()) return "_";
  std::string legal;
  appendEscaped(legal, name, identifierBytes);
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

std::string shownName(std::string_view name) {
  if (name.empty()) return "_";
  static constexpr std::string_view keywords[] = {
      "$comment", "$date",    "$dumpall",   "$dumpoff",        "$dumpon", "$dumpvars", "$end",
      "$scope",   "$upscope", "$timescale", "$enddefinitions", "$var",    "$version"};
  std::string shown;
  if (std::find(std::begin(keywords), std::end(keywords), name) != std::end(keywords)) {
    shown = "_24";
    name.remove_prefix(1);
  }
  appendEscaped(shown, name, printableBytes);
  return shown;
}

std::vector<std::string> namePath(std::string_view original) {
  std::vector<std::string> path;
  bool whole = original.starts_with('$') || original.starts_with('.') || original.ends_with('.') ||
               original.find("..") != std::string_view::npos;
  for (std::size_t at = 0; !whole;) {
    std::size_t dot = original.find('.', at);
    path.push_back(shownName(original.substr(at, dot - at)));
    if (dot == std::string_view::npos) return path;
    at = dot + 1;
  }
  return {shownName(original)};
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
  const TpackedBits* bits;
  // The words a wire is looked at for: one past its own, where it falls to 0 after its end.
  std::size_t liveWords;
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

constexpr std::size_t mostValueBytes = sizeof(Tcode::bytes) + 2;  // room one value line may take

// One time step with its changes, in one piece of the buffer when it fits there.
void writeStep(TtextWriter& out, Tposition time, const std::vector<Twire>& wires,
               const std::vector<Tchange>& changes) {
  char* at = out.reserve(32);
  out.commit(static_cast<std::size_t>(putTime(at, time) - at));
  std::size_t batch = out.capacity() / mostValueBytes;
  for (std::size_t first = 0; first < changes.size(); first += batch) {
    std::size_t last = std::min(changes.size(), first + batch);
    char* start = at = out.reserve((last - first) * mostValueBytes);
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
    return wires[a].liveWords > wires[b].liveWords;
  });
  std::size_t liveCount = live.size();

  std::array<std::vector<Tchange>, 64> changedAt;  // the changes at each bit of the word
  auto words = static_cast<std::size_t>((length + 63) / 64);
  for (std::size_t w = 0; w < words; ++w) {
    while (liveCount > 0 && wires[live[liveCount - 1]].liveWords <= w) --liveCount;
    std::uint64_t inRange = ~std::uint64_t{0};
    if (w == words - 1 && length % 64 != 0) inRange = (std::uint64_t{1} << (length % 64)) - 1;
    if (w == 0) inRange &= ~std::uint64_t{1};  // time 0 is in $dumpvars

    std::uint64_t anyChange = 0;
    for (std::size_t k = 0; k < liveCount; ++k) {
      const TpackedBits& bits = *wires[live[k]].bits;
      std::uint64_t now = bits.word(w);
      std::uint64_t before = (now << 1) | (w > 0 ? bits.word(w - 1) >> 63 : 0);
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

namespace {

// A scope of the dump: its wires in file order, then its inner scopes in the order they first
// came up.
struct TscopeNode {
  std::string name;
  std::vector<std::pair<std::string, const TpackedLine*>> wires;
  std::vector<std::size_t> inner;
  std::unordered_map<std::string, std::size_t> innerByName;
};

// The scopes of one file as a tree in a vector, the file's own scope first.
std::vector<TscopeNode> scopeTree(std::string fileScope, const TsignalFile& file,
                                  const TdumpNaming& naming) {
  std::vector<TscopeNode> nodes(1);
  nodes[0].name = std::move(fileScope);
  for (const TpackedLine& signal : file.signals) {
    auto original = naming.originals.find(signal.name);
    const std::string& shown =
        original != naming.originals.end() && naming.useOriginals ? original->second : signal.name;
    if (naming.only && !naming.only->find(signal.name, shown)) continue;
    std::vector<std::string> path =
        naming.useOriginals ? namePath(shown) : std::vector<std::string>{legalName(signal.name)};
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      auto [inner, added] = nodes[at].innerByName.try_emplace(path[i], nodes.size());
      if (added) {
        nodes[at].inner.push_back(nodes.size());
        nodes.push_back({path[i], {}, {}, {}});
      }
      at = inner->second;
    }
    nodes[at].wires.emplace_back(std::move(path.back()), &signal);
  }
  return nodes;
}

}  // namespace

void writeVcd(TtextWriter& out, const std::vector<TsignalFile>& files, std::string_view timescale,
              const TdumpNaming& naming) {
  std::vector<Twire> wires;
  Tposition length = 0;
  out.write("$timescale ");
  out.write(timescale);
  out.write(" $end\n");
  TnameSet scopes;
  for (const TsignalFile& file : files) {
    std::vector<TscopeNode> nodes = scopeTree(scopes.claim(legalName(file.scope)), file, naming);
    // Depth first with the path on the heap: names may nest as deep as they have dots.
    std::vector<std::pair<std::size_t, std::size_t>> path = {{0, 0}};  // node, next inner scope
    while (!path.empty()) {
      auto& [at, next] = path.back();
      const TscopeNode& node = nodes[at];
      if (next == 0) {
        out.write("$scope module " + node.name + " $end\n");
        TnameSet names;
        for (const auto& [name, signal] : node.wires) {
          if (wires.size() >= (std::size_t{1} << 31)) throw std::length_error("too many signals");
          std::string code = identifierCode(wires.size());
          Twire& wire = wires.emplace_back(Twire{&signal->bits, signal->bits.words.size() + 1, {}});
          std::memcpy(wire.code.bytes.data(), code.data(), code.size());
          wire.code.size = static_cast<std::uint8_t>(code.size());
          out.write("$var wire 1 " + code + " " + names.claim(name) + " $end\n");
          length = std::max(length, signal->length);
        }
      }
      if (next < node.inner.size()) {
        std::size_t inner = node.inner[next++];
        path.emplace_back(inner, 0);
        continue;
      }
      out.write("$upscope $end\n");
      path.pop_back();
    }
  }
  out.write("$enddefinitions $end\n");
  if (length == 0) return;  // no position, so no value to dump

  out.write("#0\n$dumpvars\n");
  for (const Twire& wire : wires) {
    char* at = out.reserve(mostValueBytes);
    out.commit(static_cast<std::size_t>(putValue(at, wire.bits->word(0) & 1, wire.code) - at));
  }
  out.write("$end\n");
  writeChanges(out, wires, length);
  char* at = out.reserve(32);
  out.commit(static_cast<std::size_t>(putTime(at, length) - at));
}
