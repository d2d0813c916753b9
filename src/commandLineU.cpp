/*
 * Tests argv[i] against a single option spelling; a longer option sharing a long name's start, as
 * "--output" does with "--out", gives none rather than a value.
 */
#include "commandLineU.h"

std::optional<std::string> optionValue(std::string_view name, int argc, char** argv, int& i) {
  std::string_view arg = argv[i];
  if (!arg.starts_with(name)) return std::nullopt;
  std::string_view rest = arg.substr(name.size());
  bool isLong = name.starts_with("--");
  if (rest.empty()) {
    if (i + 1 >= argc) throw TusageError{"option " + std::string(name) + " needs a value"};
    return argv[++i];
  }
  if (isLong && rest.front() == '=') return std::string(rest.substr(1));
  if (!isLong) return std::string(rest);
  return std::nullopt;
}
