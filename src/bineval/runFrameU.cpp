#include "runFrameU.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace {

// Writes what is still buffered; a stream that fails by now has nothing left to tell.
void flushQuietly(TtextWriter& out) {
  try {
    out.flush();
  } catch (const EInOutError&) {
  }
}

// Writes 'PROGRAM: MESSAGE' to standard error, without allocating.
void tellError(const char* argv0, std::string_view message) {
  std::array<char, 4096> path;
  for (std::string_view piece :
       {programFileName(argv0, path), std::string_view(": "), message, std::string_view("\n")})
    writeQuietly(standardError(), piece);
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
  exitNow(EXIT_FAILURE);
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
      console.write(failureReport(programFileName(argv0, path), failure));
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
  // A closed pipe or a file-size limit is a write failure, not a silent death.
  prepareStandardDescriptors();
  std::set_terminate(endWithoutException);
  try {
    TtextWriter console(standardOutput());
    TtextWriter warnings(standardError(), false, nullptr, 1 << 16);
    return runGuarded(argv0, stages, console, warnings);
  } catch (const std::exception& error) {  // the console itself could not be made
    tellError(argv0, messageOf(error));
    return EXIT_FAILURE;
  }
}
