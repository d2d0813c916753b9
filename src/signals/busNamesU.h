// busNamesU: names of bus bits, "base[index]", the way netlists and simulators spell one bit of a
// vector.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct TbusBit {
  std::string_view base;
  std::uint32_t index;
};

// The base and index of "base[index]": a base of at least one byte, and a decimal index below
// 2^31 without a sign or a leading zero (other than "0" itself), so that it spells back the same.
// Nothing for any other name.
std::optional<TbusBit> busBit(std::string_view name);
