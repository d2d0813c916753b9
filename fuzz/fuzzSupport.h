// Shared by the fuzz targets: the text line conventions written out directly, as an oracle for
// the file layer; in-memory files; and the way a target gives up on a wrong answer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

[[noreturn]] inline void fuzzFailure(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

// The lines of a file: each ends at CR (an LF right after it belongs to the line end), and the
// file ends at its physical end or at a Ctrl-Z byte.
inline std::vector<std::string> expectedLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] != '\x1a') {
    std::size_t end = bytes.find_first_of(std::string_view("\r\x1a", 2), at);
    if (end == std::string_view::npos) end = bytes.size();
    lines.emplace_back(bytes.substr(at, end - at));
    at = end;
    if (at < bytes.size() && bytes[at] == '\r') {
      ++at;
      if (at < bytes.size() && bytes[at] == '\n') ++at;
    }
  }
  return lines;
}

// An anonymous in-memory file holding `bytes`, positioned at its start.
inline int memoryFile(std::string_view bytes) {
  int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    fuzzFailure("memoryFile", "cannot make an in-memory file");
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Everything written to `fd` so far.
inline std::string memoryFileContents(int fd) {
  std::string bytes;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(n));
  return bytes;
}
