#include "vcdSignalsU.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace {

// Positions are held one byte each in memory; beyond this a period is surely mistaken.
constexpr std::uint64_t mostPositions = std::uint64_t{1} << 32;

// Where a scope's signals stand: "" for the scope itself, "inner." below it; none outside it.
std::optional<std::string> placeIn(const std::string& variableScope,
                                   const std::optional<std::string>& scope) {
  if (!scope) return variableScope.empty() ? variableScope : variableScope + ".";
  if (variableScope == *scope) return std::string();
  if (variableScope.size() > scope->size() && variableScope.starts_with(*scope) &&
      variableScope[scope->size()] == '.')
    return variableScope.substr(scope->size() + 1) + ".";
  return std::nullopt;
}

// One bit of the dump that a signal is made of.
struct Tbit {
  std::uint32_t variable, k;  // value character k from the left
  std::string name;           // as written
};

// The bits that `take` picks, in the order they are written.
std::vector<Tbit> pickBits(const TvcdHeader& header, const TvcdTake& take) {
  std::vector<Tbit> bits;
  std::vector<std::optional<Tbit>> listed;
  if (take.only) listed.resize(take.only->entries().size());
  std::unordered_map<std::string, bool> named;
  bool inScope = false;
  for (std::uint32_t v = 0; v < header.variables.size(); ++v) {
    const TvcdVariable& variable = header.variables[v];
    std::optional<std::string> place = placeIn(variable.scope, take.scope);
    if (!place) continue;
    inScope = true;
    if (variable.real) {  // a number, not bits: refused where it is asked for
      std::string original = *place + variable.name;
      std::string_view name = take.names ? take.names->shortOf(original) : original;
      if (!take.only || take.only->find(name, original))
        throw TtakeError{"'" + shownInMessage(original) +
                         "' is a real variable; a signal file holds bits only"};
      continue;
    }
    // A vector's bits from index low to high, as net2dfile lists them.
    for (std::uint32_t i = 0; i < variable.width; ++i) {
      std::uint32_t k = variable.left >= variable.right ? variable.width - 1 - i : i;
      std::string original = bitName(variable, k, *place);
      std::string name(take.names ? take.names->shortOf(original) : original);
      std::optional<std::size_t> entry;
      if (take.only) {
        entry = take.only->find(name, original);
        if (!entry) continue;
      }
      if (!named.try_emplace(name, true).second) continue;  // the first of one name counts
      if (entry)
        listed[*entry] = Tbit{v, k, std::move(name)};
      else
        bits.push_back({v, k, std::move(name)});
    }
  }
  if (take.scope && !inScope)
    throw TtakeError{"the dump has no scope '" + shownInMessage(*take.scope) + "'"};
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (!listed[i])
      throw TtakeError{"the dump has no signal '" + shownInMessage(take.only->entries()[i]) + "'" +
                       (take.scope ? " in scope '" + shownInMessage(*take.scope) + "'" : "")};
    bits.push_back(std::move(*listed[i]));
  }
  return bits;
}

// Where each value character goes: the slots fed by one code, flat and in code order.
struct Troute {
  std::uint32_t k, slot;
};

// A code whose every value character goes to one slot of a run of slots, in order or reversed:
// a whole vector taken, its bits from the lowest index up. Its values are copied in one loop.
struct Trun {
  bool whole = false, reversed = false;
  std::uint32_t firstSlot = 0;
};

Trun runOf(const std::vector<Troute>& routes, std::uint32_t width) {
  if (routes.size() != width) return {};
  const bool reversed = routes[0].k == width - 1;
  for (std::uint32_t i = 0; i < width; ++i)
    if (routes[i].slot != routes[0].slot + i || routes[i].k != (reversed ? width - 1 - i : i))
      return {};
  return {true, reversed, routes[0].slot};
}

// Positions made of times: per sample at offset + n * period, or per time stamp. A last time
// stamp with no value after it, as simulators write when they finish, ends the dump: it is no
// position, and a sample falls before it.
class Tclock {
 public:
  Tclock(std::optional<std::uint64_t> period, std::uint64_t offset)
      : period_(period), offset_(offset) {}

  // The position (from 0) that values at `time` are first seen at.
  std::uint64_t at(std::uint64_t time) {
    std::uint64_t position;
    if (period_) {
      position = time <= offset_ ? 0 : (time - offset_ - 1) / *period_ + 1;
    } else {
      if (seen_ && time > last_) ++stamps_;
      position = stamps_;
    }
    if (!seen_ || time > last_) valuesSince_ = false;  // a stamp of the same time goes on
    seen_ = true;
    last_ = time;
    if (position >= mostPositions)
      throw TtakeError{"time " + std::to_string(time) + " makes more than " +
                       std::to_string(mostPositions) + " positions; give a longer --period"};
    return position;
  }
  void value() { valuesSince_ = true; }

  // The count of positions in the dump.
  std::uint64_t positions() const {
    const bool ended = seen_ && !valuesSince_;
    if (!period_) return ended ? stamps_ : stamps_ + (seen_ || valuesSince_);
    if (ended) return last_ > offset_ ? (last_ - offset_ - 1) / *period_ + 1 : 0;
    return last_ >= offset_ ? (last_ - offset_) / *period_ + 1 : 0;
  }

 private:
  std::optional<std::uint64_t> period_;
  std::uint64_t offset_;
  bool seen_ = false, valuesSince_ = false;
  std::uint64_t last_ = 0, stamps_ = 0;
};

// The values of every signal taken, position by position: a change is one byte stored in the
// current row, each position a copy of it, and rows go into the signals' columns a block at a
// time, turned so that each column is written in one run.
struct Trows {
  explicit Trows(std::size_t signals)
      : current(signals, '0'),
        blockRows(std::clamp<std::size_t>(
            (std::size_t{1} << 18) / std::max<std::size_t>(signals, 1), 16, 4096)) {}

  // Copies the current row into every position before `position` that has none yet. A take of no
  // signals has nothing to copy: its positions are only counted, however many a time makes.
  void fillTo(std::uint64_t position, std::vector<std::string>& columns) {
    if (current.empty()) filled = std::max(filled, position);
    for (; filled < position; ++filled) {
      block.append(current);
      if (++rowsInBlock == blockRows) flush(columns);
    }
  }

  void flush(std::vector<std::string>& columns) {
    const std::size_t width = current.size();
    std::vector<char*> into(width);
    for (std::size_t slot = 0; slot < width; ++slot) {
      std::string& column = columns[slot];
      const std::size_t at = column.size();
      column.resize(at + rowsInBlock);
      into[slot] = column.data() + at;
    }
    // Eight signals a load: each row's bytes are read once for eight columns, not once for each.
    std::size_t slot = 0;
    for (; slot + 8 <= width; slot += 8) {
      const char* from = block.data() + slot;
      for (std::size_t row = 0; row < rowsInBlock; ++row, from += width) {
        std::uint64_t eight;
        std::memcpy(&eight, from, 8);
        for (unsigned j = 0; j < 8; ++j) into[slot + j][row] = static_cast<char>(eight >> (8 * j));
      }
    }
    for (; slot < width; ++slot) {
      const char* from = block.data() + slot;
      for (std::size_t row = 0; row < rowsInBlock; ++row, from += width) into[slot][row] = *from;
    }
    block.clear();
    rowsInBlock = 0;
  }

  std::string current;  // one byte a signal: its value now
  std::size_t blockRows, rowsInBlock = 0;
  std::string block;
  std::uint64_t filled = 0;  // positions in the columns and the block
};

std::uint64_t timeOption(const std::string& option, const std::string& text,
                         const std::optional<TvcdTimescale>& timescale) {
  try {
    return timeInUnits(text, timescale);
  } catch (const std::invalid_argument& error) {
    throw TtakeError{option + ": " + error.what()};
  }
}

}  // namespace

std::string bitName(const TvcdVariable& variable, std::uint32_t k, std::string_view scope) {
  std::string name(scope);
  name += variable.name;
  if (variable.ranged || variable.width > 1)
    name.append("[").append(std::to_string(variable.indexAt(k))).append("]");
  return name;
}

TvcdSignals readVcdSignals(TvcdReader& reader, const TvcdTake& take) {
  TvcdHeader header = reader.readHeader();
  std::optional<std::uint64_t> period;
  std::uint64_t offset = 0;
  if (take.period) {
    period = timeOption("--period", *take.period, header.timescale);
    if (*period == 0) throw TtakeError{"--period: a period of 0"};
  }
  if (take.offset) offset = timeOption("--offset", *take.offset, header.timescale);

  std::vector<Tbit> bits = pickBits(header, take);
  std::vector<std::uint32_t> widthOf(header.codeCount, 1);
  for (const TvcdVariable& variable : header.variables) widthOf[variable.code] = variable.width;
  std::vector<std::uint32_t> routeBegin(header.codeCount + 1, 0);
  std::vector<Troute> routes;
  std::vector<Trun> runs(header.codeCount);
  {
    std::vector<std::vector<Troute>> byCode(header.codeCount);
    for (std::uint32_t slot = 0; slot < bits.size(); ++slot)
      byCode[header.variables[bits[slot].variable].code].push_back({bits[slot].k, slot});
    for (std::uint32_t code = 0; code < header.codeCount; ++code) {
      runs[code] = runOf(byCode[code], widthOf[code]);
      routes.insert(routes.end(), byCode[code].begin(), byCode[code].end());
      routeBegin[code + 1] = static_cast<std::uint32_t>(routes.size());
    }
  }

  TvcdSignals signals;
  signals.bits.resize(bits.size());
  Trows rows(bits.size());
  Tclock clock(period, offset);
  std::string widened;
  std::uint64_t unknown = 0;
  for (TvcdChange change; reader.next(change);) {
    if (change.kind == TvcdChange::Tkind::time) {
      const std::uint64_t position = clock.at(change.time);
      if (!bits.empty() && position >= take.mostBytes / bits.size())
        throw TtakeError{"time " + std::to_string(change.time) + " makes more positions than " +
                         std::to_string(take.mostBytes) + " bytes hold for " +
                         std::to_string(bits.size()) + " signals"};
      rows.fillTo(position, signals.bits);
      continue;
    }
    clock.value();
    if (change.kind == TvcdChange::Tkind::real) continue;  // only taken when picked, and refused
    const std::uint32_t width = widthOf[change.code];
    std::string_view value = change.bits;
    if (value.size() < width) {
      // A short value is filled on the left with 0, or with its first character when that is x
      // or z.
      widened.assign(width - value.size(), value[0] == '1' ? '0' : value[0]);
      widened.append(value);
      value = widened;
    }
    if (const Trun run = runs[change.code]; run.whole) {
      char* to = rows.current.data() + run.firstSlot;
      for (std::uint32_t i = 0, last = width - 1; i < width; ++i) {
        const char bit = value[run.reversed ? last - i : i];
        to[i] = bitOf(bit);
        unknown += isUnknownBit(bit);
      }
      continue;
    }
    for (std::uint32_t r = routeBegin[change.code]; r < routeBegin[change.code + 1]; ++r) {
      const Troute route = routes[r];
      rows.current[route.slot] = bitOf(value[route.k]);
      unknown += isUnknownBit(value[route.k]);
    }
  }
  signals.unknownBits = unknown;
  rows.fillTo(clock.positions(), signals.bits);
  rows.flush(signals.bits);
  for (std::size_t slot = 0; slot < bits.size(); ++slot) {
    // Values after the last sample leave a column one position too long.
    signals.bits[slot].resize(clock.positions());
    signals.names.push_back(std::move(bits[slot].name));
  }
  return signals;
}
