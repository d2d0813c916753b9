#include "runFrameU.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace {

// The program's own file name without its directory, in `path`: nothing is allocated, so that it
// can still be told when memory has run out.
std::string_view programName(const char* argv0, std::array<char, 4096>& path) {
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  std::string_view name;
  if (n > 0 && static_cast<std::size_t>(n) < path.size()) {
    name = std::string_view(path.data(), static_cast<std::size_t>(n));
  } else {
    name = argv0 && *argv0 ? argv0 : "bineval";
  }
  return name.substr(name.find_last_of('/') + 1);
}

// A closed standard descriptor would be handed to the next file opened, and console writes would
// land in it. Standard output is held by a read-only descriptor instead, so that its writes fail
// as they would on the closed one.
void holdStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int held = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// Writes what is still buffered; a stream that fails by now has nothing left to tell.
void flushQuietly(TtextWriter& out) {
  try {
    out.flush();
  } catch (const EInOutError&) {
  }
}

// Writes 'PROGRAM: MESSAGE' to standard error straight through write(), without allocating.
void tellError(const char* argv0, std::string_view message) {
  std::array<char, 4096> path;
  std::string_view name = programName(argv0, path);
  for (std::string_view piece : {name, std::string_view(": "), message, std::string_view("\n")})
    while (!piece.empty()) {
      ssize_t n = ::write(STDERR_FILENO, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string_view messageOf(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "out of memory";
  return error.what();
}

// The last resort: where the runtime cannot even allocate an exception to throw (memory ran out
// before the run could begin), or an error escaped everything else. The run must still end with
// a message and status 1, never an abort.
[[noreturn]] void endWithoutException() {
  std::string_view message = "out of memory";
  try {
    if (std::exception_ptr escaped = std::current_exception()) std::rethrow_exception(escaped);
  } catch (const std::exception& error) {
    message = messageOf(error);
  } catch (...) {
    message = "unexpected failure";
  }
  tellError(nullptr, message);
  ::_exit(EXIT_FAILURE);
}

int runGuarded(const char* argv0, const Tstages& stages, TtextWriter& console,
               TtextWriter& warnings) {
  try {
    stages(console, warnings);
    console.flush();
  } catch (const EInOutError& failure) {
    flushQuietly(warnings);
    flushQuietly(console);
    std::array<char, 4096> path;
    try {
      console.write(failureReport(programName(argv0, path), failure));
      console.flush();
    } catch (const EInOutError&) {
    }
    return EXIT_FAILURE;
  } catch (const std::exception& error) {
    flushQuietly(warnings);
    flushQuietly(console);
    tellError(argv0, messageOf(error));
    return EXIT_FAILURE;
  }
  flushQuietly(warnings);
  return EXIT_SUCCESS;
}

}  // namespace

TjobFiles namedJobFiles() {
  return {[] { return openForReading("IFile.TXT"); }, [] { return openForReading("DFile.TXT"); },
          [] { return createForWriting("OFile.TXT"); }, "DFile.TXT"};
}

int runStages(const char* argv0, const Tstages& stages) {
  holdStandardDescriptors();
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write failure, not a silent death
  std::signal(SIGXFSZ, SIG_IGN);  // and so is a file-size limit
  std::set_terminate(endWithoutException);
  try {
    TtextWriter console(STDOUT_FILENO);
    TtextWriter warnings(STDERR_FILENO, false, nullptr, 1 << 16);
    return runGuarded(argv0, stages, console, warnings);
  } catch (const std::exception& error) {  // the console itself could not be made
    tellError(argv0, messageOf(error));
    return EXIT_FAILURE;
  }
}
