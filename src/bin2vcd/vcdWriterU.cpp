#include "vcdWriterU.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "busNamesU.h"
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

// A variable of the dump: one signal, or the bits of a bus, most significant first.
struct Twire {
  const TpackedBits* bits;           // a scalar's own; a vector's first member
  std::uint32_t firstMember, width;  // a vector's members in TwireSet::members
  // The words a wire is looked at for: one past its longest, where it falls to 0 after its end.
  std::size_t liveWords;
  Tcode code;
};

struct TwireSet {
  std::vector<Twire> wires;
  std::vector<const TpackedBits*> members;  // of the vectors, each most significant first
};

// A change as collected for one time step: the wire's number and, for a scalar, its new value in
// the low bit; a vector's value is read back at the time it is written.
using Tchange = std::uint32_t;

char* putTime(char* at, Tposition time) {
  *at++ = '#';
  at = std::to_chars(at, at + 20, time).ptr;
  *at++ = '\n';
  return at;
}

char* putCode(char* at, const Tcode& code) {
  std::memcpy(at, code.bytes.data(), code.bytes.size());
  at += code.size;
  *at++ = '\n';
  return at;
}

char* putValue(char* at, bool value, const Tcode& code) {
  *at++ = value ? '1' : '0';
  return putCode(at, code);
}

// A vector's value at `time`, as "b" and its bits most significant first.
char* putVector(char* at, const TwireSet& set, const Twire& wire, Tposition time) {
  *at++ = 'b';
  const std::size_t word = static_cast<std::size_t>(time / 64);
  const unsigned bit = static_cast<unsigned>(time % 64);
  for (std::uint32_t i = 0; i < wire.width; ++i)
    *at++ = (set.members[wire.firstMember + i]->word(word) >> bit) & 1 ? '1' : '0';
  *at++ = ' ';
  return putCode(at, wire.code);
}

constexpr std::size_t mostValueBytes = sizeof(Tcode::bytes) + 2;  // room a scalar's line may take

std::size_t valueBytes(const Twire& wire) {
  return wire.width == 1 ? mostValueBytes : wire.width + 2 + mostValueBytes;
}

// One time step with its changes: scalars in pieces of the buffer as large as it holds, each
// vector in a piece of its own.
void writeStep(TtextWriter& out, Tposition time, const TwireSet& set,
               const std::vector<Tchange>& changes) {
  char* at = out.reserve(32);
  out.commit(static_cast<std::size_t>(putTime(at, time) - at));
  const std::size_t batch = out.capacity() / mostValueBytes;
  for (std::size_t i = 0; i < changes.size();) {
    const std::size_t last = std::min(changes.size(), i + batch);
    char* start = at = out.reserve((last - i) * mostValueBytes);
    for (; i < last && set.wires[changes[i] >> 1].width == 1; ++i)
      at = putValue(at, changes[i] & 1, set.wires[changes[i] >> 1].code);
    out.commit(static_cast<std::size_t>(at - start));
    if (i < last) {
      const Twire& wire = set.wires[changes[i++] >> 1];
      start = out.reserve(valueBytes(wire));
      out.commit(static_cast<std::size_t>(putVector(start, set, wire, time) - start));
    }
  }
}

// The positions in word `w` where `bits` differs from the position before.
std::uint64_t changesIn(const TpackedBits& bits, std::size_t w) {
  std::uint64_t now = bits.word(w);
  return now ^ ((now << 1) | (w > 0 ? bits.word(w - 1) >> 63 : 0));
}

// Writes the changes at times 1 to length - 1, 64 positions (one word of every wire) at a time.
// Only wires whose words reach the current word are looked at, so a long signal beside many
// short ones costs its own length, not theirs.
void writeChanges(TtextWriter& out, const TwireSet& set, Tposition length) {
  const std::vector<Twire>& wires = set.wires;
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
      const Twire& wire = wires[live[k]];
      std::uint64_t changes = 0, now = 0;  // a vector's value is read when it is written
      if (wire.width == 1) {
        now = wire.bits->word(w);
        changes = now ^ ((now << 1) | (w > 0 ? wire.bits->word(w - 1) >> 63 : 0));
      } else {
        for (std::uint32_t i = 0; i < wire.width; ++i)
          changes |= changesIn(*set.members[wire.firstMember + i], w);
      }
      changes &= inRange;
      anyChange |= changes;
      for (; changes != 0; changes &= changes - 1) {
        auto bit = static_cast<unsigned>(std::countr_zero(changes));
        changedAt[bit].push_back(live[k] << 1 | static_cast<Tchange>((now >> bit) & 1));
      }
    }
    for (; anyChange != 0; anyChange &= anyChange - 1) {
      auto bit = static_cast<unsigned>(std::countr_zero(anyChange));
      writeStep(out, static_cast<Tposition>(w * 64 + bit), set, changedAt[bit]);
      changedAt[bit].clear();
    }
  }
}

// A signal as its scope shows it: its wire name, and the base and index where that name is a
// bus bit.
struct Tmember {
  std::string name;
  std::optional<std::pair<std::string, std::uint32_t>> bus;
  const TpackedLine* signal;
};

// A scope of the dump: its signals in file order, then its inner scopes in the order they first
// came up.
struct TscopeNode {
  std::string name;
  std::vector<Tmember> members;
  std::vector<std::size_t> inner;
  std::unordered_map<std::string, std::size_t> innerByName;
};

// The wire name and bus bit of a signal: of its original name's last part with `useOriginals`,
// else of its own name, made legal.
Tmember memberOf(std::string wire, std::string_view own, bool useOriginals,
                 const TpackedLine* signal) {
  Tmember member{std::move(wire), std::nullopt, signal};
  if (std::optional<TbusBit> bit = busBit(useOriginals ? std::string_view(member.name) : own))
    member.bus.emplace(useOriginals ? std::string(bit->base) : legalName(bit->base), bit->index);
  return member;
}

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
    nodes[at].members.push_back(
        memberOf(std::move(path.back()), signal.name, naming.useOriginals, &signal));
  }
  return nodes;
}

// A variable to declare: a scalar (one member) or a vector of members, most significant first.
struct Tvariable {
  std::string name;  // a vector's base
  std::vector<const TpackedLine*> members;
  std::uint32_t msb = 0, lsb = 0;
  bool vector = false;
};

// The variables of a scope in the place of their first member: the bits of one base that are
// contiguous in index form a vector, and a bit that is alone in its run, or whose index its base
// already has, stays a scalar under its own name.
std::vector<Tvariable> scopeVariables(const TscopeNode& node) {
  std::vector<std::pair<std::size_t, Tvariable>> placed;  // by the first member's place
  std::unordered_map<std::string, std::vector<std::pair<std::uint32_t, std::size_t>>> buses;
  std::vector<std::string> baseOrder;
  for (std::size_t i = 0; i < node.members.size(); ++i) {
    const Tmember& member = node.members[i];
    if (member.bus) {
      auto [bits, added] = buses.try_emplace(member.bus->first);
      if (added) baseOrder.push_back(member.bus->first);
      bits->second.emplace_back(member.bus->second, i);
    } else {
      placed.emplace_back(i, Tvariable{member.name, {member.signal}});
    }
  }
  auto placeScalar = [&](std::size_t i) {
    placed.emplace_back(i, Tvariable{node.members[i].name, {node.members[i].signal}});
  };
  for (const std::string& base : baseOrder) {
    std::vector<std::pair<std::uint32_t, std::size_t>>& all = buses[base];  // index, place
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::uint32_t, std::size_t>> bits;
    for (const auto& bit : all) {
      if (!bits.empty() && bits.back().first == bit.first)
        placeScalar(bit.second);
      else
        bits.push_back(bit);
    }
    for (std::size_t first = 0; first < bits.size();) {
      std::size_t last = first + 1;  // one past the run of indices counting up from bits[first]
      while (last < bits.size() && bits[last].first == bits[last - 1].first + 1) ++last;
      if (last - first == 1) {
        placeScalar(bits[first].second);
      } else {
        Tvariable vector{base, {}, bits[last - 1].first, bits[first].first, true};
        std::size_t place = bits[first].second;
        for (std::size_t i = last; i-- > first;) {
          vector.members.push_back(node.members[bits[i].second].signal);
          place = std::min(place, bits[i].second);
        }
        placed.emplace_back(place, std::move(vector));
      }
      first = last;
    }
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Tvariable> variables;
  for (auto& [place, variable] : placed) variables.push_back(std::move(variable));
  return variables;
}

// Declares one variable and adds its wire to `set`.
void declare(TtextWriter& out, TwireSet& set, TnameSet& names, const Tvariable& variable) {
  if (set.wires.size() >= (std::size_t{1} << 31)) throw std::length_error("too many signals");
  std::string code = identifierCode(set.wires.size());
  Twire wire{&variable.members.front()->bits,
             static_cast<std::uint32_t>(set.members.size()),
             static_cast<std::uint32_t>(variable.members.size()),
             0,
             {}};
  std::memcpy(wire.code.bytes.data(), code.data(), code.size());
  wire.code.size = static_cast<std::uint8_t>(code.size());
  for (const TpackedLine* member : variable.members) {
    wire.liveWords = std::max(wire.liveWords, member->bits.words.size() + 1);
    if (variable.vector) set.members.push_back(&member->bits);
  }
  if (!variable.vector) wire.firstMember = 0;
  set.wires.push_back(wire);
  if (variable.vector) {
    std::string range =
        "[" + std::to_string(variable.msb) + ":" + std::to_string(variable.lsb) + "]";
    // Claimed with its range, so that two runs of one base both keep the base's name; a wire
    // that holds the whole spelling already sends the vector on to base_2, base_3, ...
    std::string base = variable.name;
    for (std::uint64_t suffix = 2; names.claim(base + range) != base + range; ++suffix)
      base = variable.name + "_" + std::to_string(suffix);
    out.write("$var wire " + std::to_string(variable.members.size()) + " " + code + " " + base +
              " " + range + " $end\n");
  } else {
    out.write("$var wire 1 " + code + " " + names.claim(variable.name) + " $end\n");
  }
}

}  // namespace

std::vector<std::string> unmatchedNames(const std::vector<TsignalFile>& files,
                                        const TdumpNaming& naming) {
  if (!naming.only) return {};
  const std::vector<std::string>& entries = naming.only->entries();
  std::unordered_set<std::string_view> matched;
  for (const TsignalFile& file : files)
    for (const TpackedLine& signal : file.signals) {
      auto original = naming.originals.find(signal.name);
      const std::string& shown = original != naming.originals.end() && naming.useOriginals
                                     ? original->second
                                     : signal.name;
      // Both names are looked for, since the list may give a signal under each.
      for (const std::string& name : {signal.name, shown})
        if (auto entry = naming.only->find(name, name)) matched.insert(entries[*entry]);
    }
  std::vector<std::string> names;
  for (const std::string& entry : entries)
    if (!matched.contains(entry)) names.push_back(entry);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void writeVcd(TtextWriter& out, const std::vector<TsignalFile>& files, std::string_view timescale,
              const TdumpNaming& naming) {
  TwireSet set;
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
        for (const Tvariable& variable : scopeVariables(node)) {
          declare(out, set, names, variable);
          for (const TpackedLine* member : variable.members)
            length = std::max(length, member->length);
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
  for (const Twire& wire : set.wires) {
    char* at = out.reserve(valueBytes(wire));
    char* end = wire.width == 1 ? putValue(at, wire.bits->word(0) & 1, wire.code)
                                : putVector(at, set, wire, 0);
    out.commit(static_cast<std::size_t>(end - at));
  }
  out.write("$end\n");
  writeChanges(out, set, length);
  char* at = out.reserve(32);
  out.commit(static_cast<std::size_t>(putTime(at, length) - at));
}
