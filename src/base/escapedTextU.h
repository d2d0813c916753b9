// escapedTextU: bytes shown where only some of them may stand as they are (warnings, messages,
// names in a dump): each module gives its rule, and one loop applies it.
#pragma once

#include <string>
#include <string_view>

// How bytes are shown: those that `plain` accepts as they are, those in `backslashed` as a
// backslash and themselves, and every other one as `hexPrefix` and two hex digits.
struct TescapeRule {
  bool (*plain)(unsigned char byte);
  std::string_view hexPrefix;
  bool upperHex;
  std::string_view backslashed = {};
};

void appendEscaped(std::string& out, std::string_view bytes, const TescapeRule& rule);
