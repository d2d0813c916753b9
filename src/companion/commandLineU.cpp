#include "commandLineU.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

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

std::vector<char> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TfileError{path, errno};
  struct Tcloser {
    int fd;
    ~Tcloser() { ::close(fd); }
  } closer{fd};
  struct stat status;
  if (::fstat(fd, &status) != 0) throw TfileError{path, errno};
  if (S_ISDIR(status.st_mode)) throw TfileError{path, EISDIR};
  // A regular file is read in one piece when it does not grow meanwhile.
  std::vector<char> bytes(S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) + 1
                                                  : std::size_t{1} << 20);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw TfileError{path, errno};
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

namespace {

// Writes through `fd` and flushes; `owned` descriptors are closed, checked.
void writeThrough(int fd, bool owned, const std::string& name,
                  const std::function<void(TtextWriter&)>& write) {
  try {
    TtextWriter out(fd);
    write(out);
    out.flush();
  } catch (const EInOutError& failure) {
    if (owned) ::close(fd);
    throw TfileError{name, failure.errnoValue};
  }
  if (owned && ::close(fd) != 0 && errno != EINTR) throw TfileError{name, errno};
}

}  // namespace

void writeFileWith(const std::string& path, const std::function<void(TtextWriter&)>& write) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw TfileError{path, errno};
  writeThrough(fd, true, path, write);
}

void writeStandardOutput(const std::function<void(TtextWriter&)>& write) {
  writeThrough(STDOUT_FILENO, false, "standard output", write);
}

int runCommand(std::string_view program, std::string_view usage, const std::function<int()>& body) {
  try {
    return body();
  } catch (const TusageError& error) {
    std::cerr << program << ": " << error.message << "; " << usage << "\n";
    return 2;
  } catch (const TfileError& error) {
    std::cerr << program << ": " << error.file << ": " << std::strerror(error.errnoValue) << "\n";
  } catch (const TinputError& error) {
    std::cerr << program << ": " << error.file;
    if (error.line) std::cerr << ":" << *error.line;
    std::cerr << ": " << error.message << "\n";
  } catch (const std::bad_alloc&) {
    std::cerr << program << ": out of memory\n";
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << "\n";
  }
  return 1;
}
