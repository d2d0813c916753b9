/*
 * Splits a bus bit's name from its right end: "a[1][2]" gives index 2 and base "a[1]", a view into
 * the caller's bytes.
 */
#include "busNamesU.h"

std::optional<TbusBit> busBit(std::string_view name) {
  if (!name.ends_with(']')) return std::nullopt;
  const std::size_t open = name.rfind('[');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  const std::string_view digits = name.substr(open + 1, name.size() - open - 2);
  // Ten digits make at most 9999999999, so the 64-bit index cannot wrap before its range check.
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0'))
    return std::nullopt;
  std::uint64_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (index >= (std::uint64_t{1} << 31)) return std::nullopt;
  return TbusBit{name.substr(0, open), static_cast<std::uint32_t>(index)};
}
