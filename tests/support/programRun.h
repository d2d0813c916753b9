// programRun: runs a built program as a child process in a scratch directory, with its standard
// output on a capture, /dev/full, a closed descriptor or a pipe whose reader goes away early, and
// under resource limits or on one CPU; and matches the failure report that the run driver writes.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TscratchDir {
 public:
  TscratchDir();
  ~TscratchDir();
  TscratchDir(const TscratchDir&) = delete;
  TscratchDir& operator=(const TscratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void write(const std::string& name, std::string_view bytes) const;
  // The bytes of a regular file in the directory; none when it is absent or not a file.
  std::optional<std::string> read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::optional<std::string> readFile(const std::filesystem::path& path);

// Where standard output goes: a capture, /dev/full, nowhere (closed), a pipe whose reader leaves
// after 8 bytes, or a pipe that nobody reads from.
enum class Tstdout { captured, devFull, closed, pipeClosedEarly, pipeWithoutReader };

struct Tlaunch {
  std::string program = "";  // the path of the executable
  std::vector<std::string> args = {};
  std::filesystem::path dir = ".";  // the working directory
  Tstdout out = Tstdout::captured;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool ignoreFileSizeSignal = true;
  rlim_t addressSpaceLimit = RLIM_INFINITY;
  bool oneCpu = false;  // held to the first CPU it may run on
};

struct TprogramRun {
  int status = -1;  // the exit status, or 128 + the signal that ended the run
  std::string out;  // standard output, when captured
  std::string err;
};

// Runs the program to its end, standard input on /dev/null.
TprogramRun runProgram(const Tlaunch& launch);

// The path of an executable `name` in a directory of PATH; none when there is none.
std::optional<std::string> findOnPath(const std::string& name);

// Whether `out` is exactly the failure report of `program` for `text` (the failure text with its
// final "."); only the 8 uppercase hexadecimal digits of the code address may be anything.
testing::AssertionResult isFailureReport(std::string_view out, std::string_view text,
                                         std::string_view program = "bineval");
