#include "lexemeListU.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void pushLexeme(TlexemeList& list, std::string_view text) {
  list.push_front(Tlexeme{text});
}

void splitLexemes(TlexemeList& list, std::string_view line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != ' ' && line[i] != '=') continue;
    pushLexeme(list, line.substr(start, i - start));
    start = i + 1;
    if (line[i] == '=') pushLexeme(list, line.substr(i, 1));
  }
  if (start < line.size()) pushLexeme(list, line.substr(start));
}

void reverseLexemes(TlexemeList& list) {
  std::reverse(list.begin(), list.end());
}

void freeLexemes(TlexemeList& list) {
  TlexemeList().swap(list);
}

std::uint64_t separatorMask(const char* p) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), equals = _mm_set1_epi8('=');
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < 64; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, equals));
    bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << k;
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < 64; ++k) bits |= std::uint64_t{p[k] == ' ' || p[k] == '='} << k;
  return bits;
#endif
}

// The separators are found 64 bytes at a time as a bit mask, and each lexeme's end is the mask's
// next set bit: no branch per byte, whose mispredicted exit cost more than the cutting itself.
void TlineCursor::loadWindow(std::size_t from) {
  window_ = from - from % windowBytes;
  const std::size_t left = line_.size() - window_;
  if (left >= windowBytes) {
    separators_ = separatorMask(line_.data() + window_);
    return;
  }
  if (readablePast_) {
    separators_ = separatorMask(line_.data() + window_) | ~std::uint64_t{0} << left;
    return;
  }
  char last[windowBytes];
  std::fill(std::copy_n(line_.data() + window_, left, last), last + windowBytes, ' ');
  separators_ = separatorMask(last);
}

std::size_t lexemeBound(std::string_view line) {
  // One pass over the line rather than one a separator: a long line is read from memory once.
  std::size_t bound = 1;
  for (char c : line) bound += static_cast<std::size_t>(c == ' ') + 2 * std::size_t{c == '='};
  return bound;
}
