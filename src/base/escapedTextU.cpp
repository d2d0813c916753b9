/*
 * Appends each byte to the output in one of three forms, testing for a backslash first, so a byte
 * that is both listed there and plain still gets its backslash.
 */
#include "escapedTextU.h"

void appendEscaped(std::string& out, std::string_view bytes, const TescapeRule& rule) {
  static constexpr char lower[] = "0123456789abcdef", upper[] = "0123456789ABCDEF";
  const char* hex = rule.upperHex ? upper : lower;
  out.reserve(out.size() + bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (rule.backslashed.find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else if (rule.plain(byte)) {
      out += c;
    } else {
      out += rule.hexPrefix;
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
}
