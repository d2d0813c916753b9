// commandLineU: the frame every companion program runs in: its options read by one loop, help and
// version answered, whole files read and written with failures told as "FILE: reason", and the
// run ended with its status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packedStreamsU.h"
#include "textFilesU.h"

// A command line that cannot be taken; the program says why and its usage, and exits with 2.
struct TusageError {
  std::string message;
};

// A failed file operation, told as "FILE: reason".
struct TfileError {
  std::string file;
  int errnoValue;
};

// An input that cannot be taken, told as "FILE:LINE: message", or "FILE: message" without a line.
struct TinputError {
  std::string file;
  std::optional<std::uint64_t> line;
  std::string message;
};

// One option that takes a value: "--name VALUE" or "--name=VALUE", and where it has a short form,
// "-x VALUE" or "-xVALUE". `take` is handed the value each time the option is given.
struct Toption {
  std::string_view name;
  std::string_view shortName;
  std::function<void(const std::string& value)> take;
};

// One option without a value, "--name"; `set` runs each time it is given.
struct Tflag {
  std::string_view name;
  std::function<void()> set;
};

// A companion program's command line.
struct Tcommand {
  std::string_view program;
  std::string_view version;
  std::string_view usage;  // "usage: PROGRAM ..."
  std::string_view help;   // what --help shows below the usage line
  std::vector<Toption> options;
  std::vector<Tflag> flags = {};
  int failureStatus = 1;  // after an error other than a usage error
};

// What a command line asks for: an answer (help or version), or a run on its operands.
struct TcommandLine {
  bool help = false, version = false;
  std::vector<std::string> operands;
};

// Reads the arguments from left to right: options as `command` has them, "-h" or "--help" and
// "--version" (which end the reading), "--" (after which everything is an operand), and the
// operands (every argument that does not start with "-", and "-" itself). Throws TusageError for
// an unknown option or a missing value.
TcommandLine readCommandLine(const Tcommand& command, int argc, char** argv);

// Runs a companion program and returns its status: help or version when asked, otherwise
// `body(operands)`'s own status; 2 after a usage error, told with the usage line;
// `command.failureStatus` after any other error. Errors go to standard error as "PROGRAM: ...".
int runCompanion(const Tcommand& command, int argc, char** argv,
                 const std::function<int(const std::vector<std::string>& operands)>& body);

// Runs `action`, telling a failed file operation in it as one on `path`.
template <class Action>
auto onFile(const std::string& path, Action&& action) {
  try {
    return action();
  } catch (const EInOutError& failure) {
    throw TfileError{path, failure.errnoValue};
  }
}

// The whole of the file at `path`; a folder fails as the platform says a directory does.
std::vector<char> readWholeFile(const std::string& path);

// Every line of the signal file at `path`, in file order, each with its whole name and bits; a
// folder fails as the platform says a directory does.
std::vector<TpackedLine> readSignalLines(const std::string& path);

// Creates or empties the file at `path`, or takes standard output, and hands `write` a writer on
// it; the writer is flushed and the file closed, every failure told under `path` or "standard
// output".
void writeFileWith(const std::string& path, const std::function<void(TtextWriter&)>& write);
void writeStandardOutput(const std::function<void(TtextWriter&)>& write);
