// binevalReference: the whole run of the driver, on the reference evaluator, for the benchmarks
// to compare the program against; same stages, same files, same reports.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "binStreamsU.h"
#include "parseTreeU.h"
#include "textFilesU.h"

namespace {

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

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  TtextWriter console(STDOUT_FILENO);
  TtextWriter warnings(STDERR_FILENO, false, nullptr, 1 << 16);
  try {
    TbinStreamList inputs = readStreams("IFile.TXT");
    TtreeList definitions;
    readDefinitions("DFile.TXT", definitions, warnings);
    warnings.flush();
    TbinStreamList results = runDefinitions(inputs, definitions, console);
    console.flush();
    writeStreams("OFile.TXT", results);
  } catch (const EInOutError& failure) {
    warnings.flush();
    lastWords(console, failureReport("binevalReference", failure));
    return EXIT_FAILURE;
  } catch (const std::exception& error) {
    warnings.flush();
    lastWords(console, "");
    lastWords(warnings, std::string("binevalReference: ") + error.what() + "\n");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
