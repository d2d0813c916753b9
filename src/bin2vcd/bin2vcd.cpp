// bin2vcd: turns signal files into one Value Change Dump for waveform viewers. Usage errors end
// with status 2, unreadable or unwritable files with status 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandLineU.h"
#include "textFilesU.h"
#include "vcdWriterU.h"

#ifndef BINEVAL_VERSION
#define BINEVAL_VERSION "unknown"
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: bin2vcd [-o OUT.vcd] [--timescale 1ns] [--names NAMES] [--only LIST] FILE...";

struct Toptions {
  bool help = false, version = false;  // answered before anything is read
  std::optional<std::string> output;   // standard output when absent
  std::string timescale = "1ns";
  std::optional<std::string> names, only;  // the names list and the signal list
  std::vector<std::string> files;
};

Toptions parseArguments(int argc, char** argv) {
  Toptions options;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (optionsEnd || arg.size() < 2 || arg.front() != '-') {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    } else if (arg == "--version") {
      options.version = true;
      return options;
    } else if (auto value = optionValue("-o", argc, argv, i)) {
      options.output = *value;
    } else if (auto output = optionValue("--output", argc, argv, i)) {
      options.output = *output;
    } else if (auto unit = optionValue("--timescale", argc, argv, i)) {
      if (!isTimescale(*unit)) throw TusageError{"bad timescale '" + *unit + "'"};
      options.timescale = *unit;
    } else if (auto names = optionValue("--names", argc, argv, i)) {
      options.names = *names;
    } else if (auto only = optionValue("--only", argc, argv, i)) {
      options.only = *only;
    } else {
      throw TusageError{"unknown option '" + std::string(arg) + "'"};
    }
  }
  if (options.files.empty()) throw TusageError{"no input file"};
  return options;
}

std::string_view textOf(const std::vector<char>& bytes) {
  return {bytes.data(), bytes.size()};
}

// What --names and --only ask for, read before any signal file.
TdumpNaming readNaming(const Toptions& options) {
  TdumpNaming naming;
  if (options.names) {
    naming.useOriginals = true;
    try {
      naming.originals = parseNameList(textOf(readWholeFile(*options.names)));
    } catch (const TlistError& error) {
      throw TinputError{*options.names, error.line, error.message};
    }
  }
  if (options.only) naming.only = parseSignalList(textOf(readWholeFile(*options.only)));
  return naming;
}

TsignalFile openSignalFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TfileError{path, errno};
  TtextReader file(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0) throw TfileError{path, errno};
  if (S_ISDIR(status.st_mode)) throw TfileError{path, EISDIR};
  try {
    TsignalFile signals = readSignalFile(file, path);
    file.close();
    return signals;
  } catch (const EInOutError& failure) {
    throw TfileError{path, failure.errnoValue};
  }
}

void writeOutput(const Toptions& options, const std::vector<TsignalFile>& files,
                 const TdumpNaming& naming) {
  auto write = [&](TtextWriter& out) { writeVcd(out, files, options.timescale, naming); };
  if (options.output) return writeFileWith(*options.output, write);
  writeStandardOutput(write);
}

void printHelp() {
  std::cout << kUsage << "\n"
            << "Writes a Value Change Dump of the signal files: one scope per FILE, one wire per "
               "line.\n"
            << "  -o, --output OUT.vcd   write to OUT.vcd instead of standard output\n"
            << "  --timescale UNIT       time of one position: 1, 10 or 100 followed by\n"
            << "                         s, ms, us, ns, ps or fs (default 1ns)\n"
            << "  --names NAMES          show each signal under its original name from NAMES\n"
            << "                         (short name, tab, original name), in nested scopes\n"
            << "                         at each \".\"\n"
            << "  --only LIST            dump only the signals named in LIST, one a line\n"
            << "  -h, --help             show this help\n"
            << "  --version              show the version\n";
}

}  // namespace

int main(int argc, char** argv) {
  return runCommand("bin2vcd", kUsage, [&] {
    Toptions options = parseArguments(argc, argv);
    if (options.help || options.version) {
      if (options.help) printHelp();
      if (options.version) std::cout << "bin2vcd " BINEVAL_VERSION "\n";
      return std::cout.flush() ? 0 : 1;
    }
    TdumpNaming naming = readNaming(options);
    std::vector<TsignalFile> files;
    for (const std::string& path : options.files) files.push_back(openSignalFile(path));
    writeOutput(options, files, naming);
    return 0;
  });
}
