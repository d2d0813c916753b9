// ioFloor: the least work a run over the same files can do. Reads IFile.TXT and DFile.TXT with
// plain read() into one reused buffer, then writes N bytes to OFile.TXT and M bytes to standard
// output with plain write() of a large buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t blockBytes = 1 << 20;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ioFloor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void readAll(const char* path, std::vector<char>& buffer) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) die(path);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die(path);
    if (n == 0) break;
  }
  if (::close(fd) != 0) die(path);
}

void writeCount(int fd, unsigned long long count, const std::vector<char>& buffer,
                const char* what) {
  while (count > 0) {
    std::size_t chunk = count < buffer.size() ? static_cast<std::size_t>(count) : buffer.size();
    ssize_t n = ::write(fd, buffer.data(), chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die(what);
    count -= static_cast<unsigned long long>(n);
  }
}

unsigned long long byteCount(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
    std::fprintf(stderr, "ioFloor: not a byte count: %s\n", text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: ioFloor OFILE_BYTES STDOUT_BYTES  (in the workload's directory)\n", stderr);
    return 2;
  }
  unsigned long long outBytes = byteCount(argv[1]), consoleBytes = byteCount(argv[2]);
  std::vector<char> buffer(blockBytes);
  readAll("IFile.TXT", buffer);
  readAll("DFile.TXT", buffer);
  std::memset(buffer.data(), '0', buffer.size());
  int fd = ::open("OFile.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) die("OFile.TXT");
  writeCount(fd, outBytes, buffer, "OFile.TXT");
  if (::close(fd) != 0) die("OFile.TXT");
  writeCount(STDOUT_FILENO, consoleBytes, buffer, "standard output");
  return 0;
}
