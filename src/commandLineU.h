// commandLineU: what the companion programs share on their command lines: usage errors, the
// values of options, and file failures told as "FILE: reason".
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A command line that cannot be taken; the program says why and its usage, and exits with 2.
struct TusageError {
  std::string message;
};

// A failed file operation, told as "FILE: reason".
struct TfileError {
  std::string file;
  int errnoValue;
};

// Takes the value of an option given as "--name VALUE", "--name=VALUE" or, for short ones,
// "-nVALUE"; advances `i` past a separate value. None when argv[i] is another option.
std::optional<std::string> optionValue(std::string_view name, int argc, char** argv, int& i);
