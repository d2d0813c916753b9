// The run driver: reads the inputs and the definitions, runs the definitions, writes the results,
// and ends the run with status 0, or with the failure report and status 1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "bitEngineU.h"
#include "packedStreamsU.h"
#include "parseTreeU.h"
#include "textFilesU.h"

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

int main(int, char** argv) {
  holdStandardDescriptors();
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write failure, not a silent death
  std::signal(SIGXFSZ, SIG_IGN);  // and so is a file-size limit
  TtextWriter console(STDOUT_FILENO);
  TtextWriter warnings(STDERR_FILENO, false, nullptr, 1 << 16);
  try {
    TpackedInputs inputs = readPackedStreams("IFile.TXT");
    TtreeList definitions;
    readDefinitions("DFile.TXT", definitions, warnings);
    warnings.flush();
    std::vector<TpackedResult> results = runPackedDefinitions(inputs, definitions, console);
    console.flush();  // a console failure must end the run before OFile.TXT is touched
    writePackedStreams("OFile.TXT", results);
  } catch (const EInOutError& failure) {
    warnings.flush();
    lastWords(console, failureReport(programName(argv[0]), failure));
    return EXIT_FAILURE;
  } catch (const std::exception& error) {
    warnings.flush();
    lastWords(console, "");
    lastWords(warnings, std::string("bineval: ") + error.what() + "\n");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
