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

// What standard error says of a failed file operation: the file and the directory it was looked
// for in (the console has none), and the system's message.
std::string failureLine(const EInOutError& failure) {
  std::string line;
  if (!failure.file.empty()) {
    line = failure.file;
    if (failure.file != consoleName) {
      std::string directory = currentDirectory();
      line += " in " + (directory.empty() ? std::string("the current directory") : directory);
    }
    line += ": ";
  }
  return line + systemMessage(failure.errnoValue);
}

// Whether the build checks its memory at exit, where every block must be freed to count as such.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool checksMemoryAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(leak_sanitizer)
constexpr bool checksMemoryAtExit = true;
#else
constexpr bool checksMemoryAtExit = false;
#endif
#else
constexpr bool checksMemoryAtExit = false;
#endif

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
    tellError(argv0, failureLine(failure));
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

void endFinishedRun(TtextWriter& console, TtextWriter& warnings) {
  if (checksMemoryAtExit) return;
  console.flush();
  flushQuietly(warnings);
  exitNow(EXIT_SUCCESS);
}

void noteArguments(const char* argv0, int argc) {
  if (argc <= 1) return;
  tellError(argv0, "takes no arguments and ignores the " + std::to_string(argc - 1) +
                       " given; it reads IFile.TXT and DFile.TXT and writes OFile.TXT in the "
                       "current directory (see man bineval)");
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
