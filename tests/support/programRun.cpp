/*
 * Starts a program in a child process under set conditions and collects its exit status and
 * output, with scratch files and a check of the failure report to go with it. runProgram prepares
 * the arguments, memory files and any pipe before the fork; execChild then redirects, limits and
 * replaces the child. The parent plays the pipe's reader if there is one, waits, and reads the
 * memory files afterwards.
 */
#include "programRun.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "testFiles.h"

namespace fs = std::filesystem;

TscratchDir::TscratchDir() {
  // mkdtemp replaces the X's in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/bineval-test-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TscratchDir::~TscratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TscratchDir::write(const std::string& name, std::string_view bytes) const {
  writeFile(path_ / name, bytes);
}

std::optional<std::string> TscratchDir::read(const std::string& name) const {
  return readFile(path_ / name);
}

void writeFile(const fs::path& path, std::string_view bytes) {
  // The temporary stream closes at the end of the statement, so its buffer is flushed before a
  // program that reads the file is started.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> readFile(const fs::path& path) {
  // Separates a missing file, which gives nullopt, from an empty one, which gives an empty string.
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

namespace {

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const Tlaunch& launch, char* const* argv, int out, int err,
                            int pipeWriteEnd) {
  // Input is at its end from the start. A setup step that fails exits with a code telling which:
  // 120 redirection, 121 directory, 122 limits, 123 processor choice, 127 exec.
  int in = ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(120);
  switch (launch.out) {
    case Tstdout::captured:
      if (::dup2(out, STDOUT_FILENO) < 0) ::_exit(120);
      break;
    case Tstdout::devFull: {
      // Writes to /dev/full fail with ENOSPC.
      int full = ::open("/dev/full", O_WRONLY);
      if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) ::_exit(120);
      break;
    }
    case Tstdout::closed:
      ::close(STDOUT_FILENO);
      break;
    case Tstdout::pipeClosedEarly:
    case Tstdout::pipeWithoutReader:
      if (::dup2(pipeWriteEnd, STDOUT_FILENO) < 0) ::_exit(120);
      break;
  }
  if (::chdir(launch.dir.c_str()) != 0) ::_exit(121);
  // Soft and hard limits are equal, so an unprivileged program cannot raise them again. They
  // survive exec.
  rlimit size{launch.fileSizeLimit, launch.fileSizeLimit};
  rlimit memory{launch.addressSpaceLimit, launch.addressSpaceLimit};
  // An ignored signal stays ignored across exec, so with SIGXFSZ ignored an oversized write
  // returns EFBIG instead of ending the program.
  if (::setrlimit(RLIMIT_FSIZE, &size) != 0 || ::setrlimit(RLIMIT_AS, &memory) != 0) ::_exit(122);
  ::signal(SIGXFSZ, launch.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
  if (launch.oneCpu) {
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(123);
    // Takes the first processor this process may use, as processor 0 can be outside its set: with
    // 2 and 3 allowed, it picks 2.
    int first = 0;
    while (!CPU_ISSET(first, &cpus)) ++first;
    CPU_ZERO(&cpus);
    CPU_SET(first, &cpus);
    if (::sched_setaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(123);
  }
  ::execv(launch.program.c_str(), argv);
  ::_exit(127);
}

}  // namespace

TprogramRun runProgram(const Tlaunch& launch) {
  std::vector<std::string> words = {launch.program};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in words, which must not change from here until exec.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out = memFileWith(""), err = memFileWith("");
  int ends[2] = {-1, -1};
  bool piped = launch.out == Tstdout::pipeClosedEarly || launch.out == Tstdout::pipeWithoutReader;
  // Close-on-exec drops the child's copy of the read end; if that stayed open, the pipe would
  // still have a reader and writes to it would not fail.
  if (piped && ::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Closed before the fork, so the program's first write already finds no reader.
  if (launch.out == Tstdout::pipeWithoutReader) ::close(std::exchange(ends[0], -1));
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) execChild(launch, argv.data(), out, err, ends[1]);

  // With the parent's write end open, the read below would never see the end of a program that
  // prints fewer than 8 bytes.
  if (piped) ::close(ends[1]);
  if (launch.out == Tstdout::pipeClosedEarly) {
    char first[8];  // a few bytes, then the reader goes away
    for (std::size_t got = 0; got < sizeof first;) {
      ssize_t n = ::read(ends[0], first + got, sizeof first - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(ends[0]);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  TprogramRun run;
  // A death by signal is reported as shells do it: SIGPIPE, 13, gives 141.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (launch.out == Tstdout::captured) run.out = fileBytes(out);
  run.err = fileBytes(err);
  ::close(out);
  ::close(err);
  return run;
}

std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH is searched as an empty one and gives nullopt; empty entries are skipped.
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0)
      return (fs::path(dir) / name).string();
  return std::nullopt;
}

testing::AssertionResult isFailureReport(std::string_view out, std::string_view text,
                                         std::string_view program) {
  const std::string head = "Exception EInOutError in module " + std::string(program) + " at ";
  const std::string tail = ".\n" + std::string(text) + "\r\n";
  // The size is compared first, so head and tail cannot overlap and exactly 8 characters, all
  // uppercase hex digits, lie between them. For a 6-letter program and a 9-letter text that is 42
  // + 8 + 13 = 63.
  const bool matches =
      out.size() == head.size() + 8 + tail.size() && out.starts_with(head) && out.ends_with(tail) &&
      std::all_of(out.begin() + static_cast<std::ptrdiff_t>(head.size()),
                  out.end() - static_cast<std::ptrdiff_t>(tail.size()),
                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
  if (matches) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "not the report for '" << text << "': " << testing::PrintToString(std::string(out));
}
