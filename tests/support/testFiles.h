// testFiles: what the tests make files of: in-memory files, so that readers and writers run on
// real descriptors without touching the disk; write seams that misbehave on purpose; and made-up
// text and signal files.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platformU.h"

// A new anonymous file holding `bytes`, positioned at its start; the caller owns the descriptor.
inline int memFileWith(std::string_view bytes) {
  return scratchFileWith(bytes);
}

// All bytes of the file behind `fd`, whatever its position.
inline std::string fileBytes(int fd) {
  std::string bytes(static_cast<std::size_t>(fileStatus(fd).size), '\0');
  bytes.resize(readAt(fd, bytes.data(), bytes.size(), 0));
  return bytes;
}

// An owned in-memory file that a TtextWriter can write to and the test can read back.
class TmemFile {
 public:
  TmemFile() : fd_(memFileWith("")) {}
  ~TmemFile() { closeQuietly(fd_); }
  TmemFile(const TmemFile&) = delete;
  TmemFile& operator=(const TmemFile&) = delete;
  int fd() const { return fd_; }
  std::string bytes() const { return fileBytes(fd_); }

 private:
  int fd_;
};

// ---- Write seams: each stands for a descriptor that misbehaves in one way. Each writes to a
// file it is handed fresh, so the file's size is where the next byte goes.

// Takes `limit` bytes, then fails with `E` (0: accepts nothing more, as a full device may say).
template <std::uint64_t limit, int E>
std::ptrdiff_t failsAfter(int fd, const void* bytes, std::size_t count) {
  const std::uint64_t at = fileStatus(fd).size;
  if (at >= limit) {
    setLastError(E);
    return E == 0 ? 0 : -1;
  }
  return writeSome(fd, bytes, std::min<std::size_t>(count, static_cast<std::size_t>(limit - at)));
}

// Takes at most `most` bytes a call: short writes must still deliver every byte.
template <std::size_t most>
std::ptrdiff_t takesAtMost(int fd, const void* bytes, std::size_t count) {
  return writeSome(fd, bytes, std::min(count, most));
}

// Every other call is interrupted before it writes anything.
inline std::ptrdiff_t interruptedEveryOtherCall(int fd, const void* bytes, std::size_t count) {
  static bool interrupt = false;
  interrupt = !interrupt;
  if (!interrupt) return takesAtMost<1>(fd, bytes, count);
  errno = EINTR;
  return -1;
}

// ---- Changes made to a file while it is read, through the readers' seam

enum class Tchange { cut200, cutToHalf, grown, rewritten };

inline const char* changeName(Tchange change) {
  switch (change) {
    case Tchange::cut200:
      return "cut by 200 bytes";
    case Tchange::cutToHalf:
      return "cut to half";
    case Tchange::grown:
      return "grown";
    case Tchange::rewritten:
      return "rewritten in place";
  }
  return "?";
}

// Whether a reader must fail with inputChangedError(): every change but growing.
inline bool failsTheRead(Tchange change) {
  return change != Tchange::grown;
}

// Writes the first byte again, after the coarsest clock tick a file system stamps change times
// with.
inline void rewriteInPlace(int fd) {
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  char first = 0;
  if (readAt(fd, &first, 1, 0) != 1) throw std::runtime_error("rewrite failed");
  writeAt(fd, &first, 1, 0);
}

// Windows refuses to cut a file while a view of it is mapped: the file is changed in place
// instead, which a reader must notice just the same.
inline void cutOrRewrite(int fd, std::uint64_t size) {
  if (!releaseReserved(fd, size, size)) rewriteInPlace(fd);
}

inline void changeFile(int fd, Tchange change) {
  const std::uint64_t size = fileStatus(fd).size;
  switch (change) {
    case Tchange::cut200:
      cutOrRewrite(fd, size - 200);
      break;
    case Tchange::cutToHalf:
      cutOrRewrite(fd, size / 2);
      break;
    case Tchange::grown:
      writeAt(fd, "ZZ=111\r\n", 8, size);
      break;
    case Tchange::rewritten:
      rewriteInPlace(fd);
      break;
  }
}

// A read seam that changes the file just before the reader's `read`-th piece, counted from 1.
inline std::function<void(int)> changeBeforeRead(unsigned read, Tchange change) {
  auto count = std::make_shared<unsigned>(0);
  return [=](int fd) {
    if (++*count == read) changeFile(fd, change);
  };
}

// ---- Text and signal files made up for tests

inline std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A file of up to `maxLength` bytes, mostly bits, with each of `odd` (line ends, Ctrl-Z, "=",
// spaces, bytes of every kind) now and then; the byte at `odd[rare]` seldom.
inline std::string oddSignalFile(std::mt19937_64& random, std::size_t maxLength,
                                 std::string_view odd, std::size_t rare) {
  std::string file;
  std::size_t length = std::uniform_int_distribution<std::size_t>(0, maxLength)(random);
  for (std::size_t b = 0; b < length; ++b) {
    std::size_t k = random() % (odd.size() + 20);
    file += k < odd.size() && (k != rare || random() % 8 == 0) ? odd[k] : "01"[random() % 2];
  }
  return file;
}

// Signals of many lengths around word boundaries, some ending in 1 beside longer ones (they must
// fall to 0 after their end), some constant, some with spaces and odd bit bytes; a few lines end
// in a lone CR.
inline std::string variedSignalFile(unsigned seed, int count) {
  std::mt19937 random(seed);
  const std::vector<std::size_t> lengths = {0, 1, 2, 63, 64, 65, 127, 128, 129, 1000, 4095, 4096};
  const std::string alphabet = std::string("0101 -.9aZ\t\x80\xFF");
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::size_t length = lengths[static_cast<std::size_t>(i) % lengths.size()];
    text.append("S").append(std::to_string(i)).append("=");
    for (std::size_t p = 0; p < length; ++p) {
      if (i % 5 == 1)
        text += '1';  // ends in 1
      else if (i % 5 == 2)
        text += '0';  // never changes
      else
        text += alphabet[random() % alphabet.size()];
    }
    text += i % 7 == 3 ? "\r" : "\r\n";
  }
  return text + "LONG=" + std::string(4100, '1') + "0\r\n";
}
