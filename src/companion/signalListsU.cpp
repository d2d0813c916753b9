/*
 * Splits list texts into lines, builds name maps or entry lists from them, and answers lookups in
 * both directions. Both parsers go through listLines, whose views point into the caller's text,
 * and copy what they keep into strings of their own. The two classes build their indexes once, in
 * the constructor, and their lookups only read them.
 */
#include "signalListsU.h"

#include <utility>

#include "escapedTextU.h"
#include "textFilesU.h"

std::vector<std::string_view> listLines(std::string_view text) {
  std::vector<std::string_view> lines;
  TlfLines reader(text);
  for (std::string_view line; reader.next(line);) lines.push_back(line);
  return lines;
}

std::string shownInMessage(std::string_view name) {
  // The backslash is printable but not passed through as it is, since it also starts the escapes.
  static constexpr TescapeRule printable{
      [](unsigned char byte) { return byte >= ' ' && byte <= '~' && byte != '\\'; }, "\\x", false,
      "\\"};
  std::string shown;
  appendEscaped(shown, name, printable);
  return shown;
}

std::unordered_map<std::string, std::string> parseNameList(std::string_view text) {
  std::unordered_map<std::string, std::string> originals;
  std::vector<std::string_view> lines = listLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::size_t tab = lines[i].find('\t');
    if (tab == std::string_view::npos)
      throw TlistError{i + 1, "no tab between the short and the original name"};
    // Later tabs stay in the original name: "a<TAB>b<TAB>c" maps a to "b<TAB>c".
    std::string name(lines[i].substr(0, tab)), original(lines[i].substr(tab + 1));
    if (name.empty() || original.empty()) throw TlistError{i + 1, "an empty name"};
    if (!originals.try_emplace(name, original).second)
      throw TlistError{i + 1, "short name '" + shownInMessage(name) + "' given twice"};
  }
  return originals;
}

std::vector<std::string> parseSignalList(std::string_view text) {
  std::vector<std::string> names;
  // The keys are views into `text`, which outlives this set.
  std::unordered_map<std::string_view, bool> seen;
  for (std::string_view line : listLines(text))
    if (!line.empty() && seen.try_emplace(line, true).second) names.emplace_back(line);
  return names;
}

TnameMap::TnameMap(std::unordered_map<std::string, std::string> originals)
    : originals_(std::move(originals)) {
  for (const auto& [name, original] : originals_) shorts_.try_emplace(original, name);
}

namespace {

// On a miss the result is the caller's own `key`, so it lives only as long as the key's characters
// do; on a hit it points into the map.
std::string_view lookUp(const std::unordered_map<std::string, std::string>& map,
                        std::string_view key) {
  auto found = map.find(std::string(key));
  return found == map.end() ? key : std::string_view(found->second);
}

}  // namespace

std::string_view TnameMap::originalOf(std::string_view name) const {
  return lookUp(originals_, name);
}

std::string_view TnameMap::shortOf(std::string_view original) const {
  return lookUp(shorts_, original);
}

TsignalPick::TsignalPick(std::vector<std::string> entries) : entries_(std::move(entries)) {
  // A repeated entry keeps its first index.
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.try_emplace(entries_[i], i);
}

std::optional<std::size_t> TsignalPick::find(std::string_view name,
                                             std::string_view original) const {
  // The short name wins over list order: with entries b, a, the signal a whose original is b gives
  // 1, not 0.
  for (std::string_view key : {name, original})
    if (auto found = index_.find(std::string(key)); found != index_.end()) return found->second;
  return std::nullopt;
}
