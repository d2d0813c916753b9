// bin2vcd: turns signal files into one Value Change Dump for waveform viewers. Usage errors end
// with status 2, unreadable or unwritable files with status 1.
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

// Filled in by the option handlers of command(), so main reads it only inside the body it hands to
// runCompanion.
struct Toptions {
  std::optional<std::string> output;  // standard output when absent
  std::string timescale = "1ns";
  std::optional<std::string> names, only;  // the names list and the signal list
};

// The handlers keep a reference to `options`, which must therefore outlive the returned command.
Tcommand command(Toptions& options) {
  return {"bin2vcd",
          BINEVAL_VERSION,
          "usage: bin2vcd [-o OUT.vcd] [--timescale 1ns] [--names NAMES] [--only LIST] FILE...",
          "Writes a Value Change Dump of the signal files: one scope per FILE, one wire per line.\n"
          "  -o, --output OUT.vcd   write to OUT.vcd instead of standard output\n"
          "  --timescale UNIT       time of one position: 1, 10 or 100 followed by\n"
          "                         s, ms, us, ns, ps or fs (default 1ns)\n"
          "  --names NAMES          show each signal under its original name from NAMES\n"
          "                         (short name, tab, original name), in nested scopes\n"
          "                         at each \".\"\n"
          "  --only LIST            dump only the signals named in LIST, one a line\n"
          "  -h, --help             show this help\n"
          "  --version              show the version\n",
          {{"--output", "-o", [&](const std::string& value) { options.output = value; }},
           {"--timescale", "",
            [&](const std::string& unit) {
              // writeVcd copies the unit into the dump as it stands, so it is checked here: "10us"
              // passes, while "5ns" and "1 ns" are refused.
              if (!isTimescale(unit)) throw TusageError{"bad timescale '" + unit + "'"};
              options.timescale = unit;
            }},
           {"--names", "", [&](const std::string& value) { options.names = value; }},
           {"--only", "", [&](const std::string& value) { options.only = value; }}}};
}

// The view borrows the bytes: given a temporary, it is valid only until the end of the calling
// statement.
std::string_view textOf(const std::vector<char>& bytes) {
  return {bytes.data(), bytes.size()};
}

// What --names and --only ask for, read before any signal file.
TdumpNaming readNaming(const Toptions& options) {
  TdumpNaming naming;
  if (options.names) {
    // Set even if the list turns out empty, since it also changes how unlisted signals appear:
    // "a.b" becomes wire b in scope a, where without --names it is the single wire a_2Eb.
    naming.useOriginals = true;
    try {
      naming.originals = parseNameList(textOf(readWholeFile(*options.names)));
    } catch (const TlistError& error) {
      // The parser knows only the line, so the path is added here.
      throw TinputError{*options.names, error.line, error.message};
    }
  }
  // Left unset without --only, which is what makes scopeTree keep every signal.
  if (options.only) naming.only.emplace(parseSignalList(textOf(readWholeFile(*options.only))));
  return naming;
}

TsignalFile openSignalFile(const std::string& path) {
  return {scopeName(path), readSignalLines(path)};
}

void writeOutput(const Toptions& options, const std::vector<TsignalFile>& files,
                 const TdumpNaming& naming) {
  auto write = [&](TtextWriter& out) { writeVcd(out, files, options.timescale, naming); };
  if (options.output) return writeFileWith(*options.output, write);
  writeStandardOutput(write);
}

}  // namespace

int main(int argc, char** argv) {
  Toptions options;
  return runCompanion(command(options), argc, argv, [&](const std::vector<std::string>& paths) {
    if (paths.empty()) throw TusageError{"no input file"};
    TdumpNaming naming = readNaming(options);
    std::vector<TsignalFile> files;
    // The wires of the dump point into these files' signals, so `files` must stay unchanged until
    // writeOutput returns.
    for (const std::string& path : paths) files.push_back(openSignalFile(path));
    // Checked before writeOutput, so that a name matching nothing ends the run before any output
    // is begun.
    std::vector<std::string> unmatched = unmatchedNames(files, naming);
    if (!unmatched.empty()) {
      std::string message = "no signal named '" + shownName(unmatched.front()) + "'";
      // Names come sorted and without duplicates: three unmatched ones show the first, then "nor
      // do 2 more".
      if (unmatched.size() > 1)
        message += " (nor do " + std::to_string(unmatched.size() - 1) + " more of its names)";
      // Unmatched names arise only when naming.only is set, hence options.only holds a path here.
      throw TinputError{*options.only, std::nullopt, message};
    }
    writeOutput(options, files, naming);
    return 0;
  });
}
