// commandLineU: what the companion programs share: usage errors, the values of options, whole
// files read and written with failures told as "FILE: reason", and the ending of a run with its
// status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Takes the value of an option given as "--name VALUE", "--name=VALUE" or, for short ones,
// "-nVALUE"; advances `i` past a separate value. None when argv[i] is another option.
std::optional<std::string> optionValue(std::string_view name, int argc, char** argv, int& i);

// The whole of the file at `path`; a folder fails as EISDIR.
std::vector<char> readWholeFile(const std::string& path);

// Creates or empties the file at `path`, or takes standard output, and hands `write` a writer on
// it; the writer is flushed and the file closed, every failure told under `path` or "standard
// output".
void writeFileWith(const std::string& path, const std::function<void(TtextWriter&)>& write);
void writeStandardOutput(const std::function<void(TtextWriter&)>& write);

// Runs a companion program's `body` and returns its status: the body's own; 2 after a usage
// error, told with `usage`; 1 after any other error. Errors go to standard error as
// "PROGRAM: ...".
int runCommand(std::string_view program, std::string_view usage, const std::function<int()>& body);
