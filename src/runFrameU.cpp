#include "runFrameU.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// The program's own file name without its directory.
std::string programName(const char* argv0) {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n > 0 && static_cast<std::size_t>(n) < path.size()) {
    path.resize(static_cast<std::size_t>(n));
  } else {
    path = argv0 && *argv0 ? argv0 : "bineval";
  }
  return path.substr(path.find_last_of('/') + 1);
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

// Writes what is still buffered, then `text`; a console that fails by now has nothing left to
// tell.
void lastWords(TtextWriter& out, const std::string& text) {
  try {
    out.flush();
  } catch (const EInOutError&) {
  }
  try {
    out.write(text);
    out.flush();
  } catch (const EInOutError&) {
  }
}

}  // namespace

int runStages(const char* argv0, const Tstages& stages) {
  holdStandardDescriptors();
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write failure, not a silent death
  std::signal(SIGXFSZ, SIG_IGN);  // and so is a file-size limit
  TtextWriter console(STDOUT_FILENO);
  TtextWriter warnings(STDERR_FILENO, false, nullptr, 1 << 16);
  try {
    stages(console, warnings);
    console.flush();
  } catch (const EInOutError& failure) {
    warnings.flush();
    lastWords(console, failureReport(programName(argv0), failure));
    return EXIT_FAILURE;
  } catch (const std::exception& error) {
    warnings.flush();
    lastWords(console, "");
    lastWords(warnings, programName(argv0) + ": " + error.what() + "\n");
    return EXIT_FAILURE;
  }
  warnings.flush();
  return EXIT_SUCCESS;
}
