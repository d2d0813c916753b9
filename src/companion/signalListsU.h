// signalListsU: the list files every companion reads, names.TXT (short name, tab, original name)
// and --only lists (one name a line), and which signals an --only list picks: by the short name
// or by the original one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A list file that cannot be read, told at a line (from 1).
struct TlistError {
  std::uint64_t line;
  std::string message;
};

// The lines of a list file: each ends at LF, a CR right before it is dropped, and a last line
// needs no LF.
std::vector<std::string_view> listLines(std::string_view text);

// A names list: one 'short<TAB>original' line per renamed signal, split at the first tab; empty
// lines are skipped. Throws TlistError for a line without a tab, an empty name, or a short name
// given twice.
std::unordered_map<std::string, std::string> parseNameList(std::string_view text);

// A signal list: one name a line, in file order; empty lines and repeats are skipped.
std::vector<std::string> parseSignalList(std::string_view text);

// The original name of each short name and the short name of each original, from a names list.
class TnameMap {
 public:
  TnameMap() = default;
  explicit TnameMap(std::unordered_map<std::string, std::string> originals);
  // The original name of `name`; `name` itself where the list has none.
  std::string_view originalOf(std::string_view name) const;
  // The short name that stands for `original`; `original` itself where the list has none.
  std::string_view shortOf(std::string_view original) const;
  const std::unordered_map<std::string, std::string>& originals() const { return originals_; }

 private:
  std::unordered_map<std::string, std::string> originals_, shorts_;
};

// An --only list. An entry picks a signal when it is the signal's short name or its original name.
class TsignalPick {
 public:
  explicit TsignalPick(std::vector<std::string> entries);
  // The index in the list of the entry that picks the signal; none when no entry does. The short
  // name is looked for first.
  std::optional<std::size_t> find(std::string_view name, std::string_view original) const;
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// A name as an error message shows it, its odd bytes spelled out.
std::string shownInMessage(std::string_view name);
