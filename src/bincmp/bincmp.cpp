// bincmp: compares the signals of two signal files as bineval reads them. Status 0 when every
// signal agrees, 1 when any differs or is missing, 2 for usage and file errors.
#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commandLineU.h"
#include "packedStreamsU.h"
#include "signalCompareU.h"
#include "signalListsU.h"
#include "textFilesU.h"

#ifndef BINEVAL_VERSION
// Stands in when the build defines no version, so that the file compiles either way.
#define BINEVAL_VERSION "unknown"
#endif

namespace {

// Paths as given on the command line; an option that was not given stays empty, which main tells
// apart from any path.
struct Toptions {
  std::optional<std::string> names, only;
};

// The option handlers hold `options` by reference, so it must outlive the returned command; main
// keeps it on its own stack for the whole run.
Tcommand command(Toptions& options) {
  return {"bincmp",
          BINEVAL_VERSION,
          "usage: bincmp [--names NAMES] [--only LIST] EXPECTED ACTUAL",
          "Compares every signal of the signal file EXPECTED with the signal of the same name in\n"
          "ACTUAL, bit by bit as bineval reads them; positions past a signal's end read as 0.\n"
          "Prints the first difference and how many signals and positions differ.\n"
          "  --names NAMES          show signals under their original names from NAMES\n"
          "                         (short name, tab, original name)\n"
          "  --only LIST            compare only the signals named in LIST (one a line, short\n"
          "                         or original names)\n"
          "  -h, --help             show this help\n"
          "  --version              show the version\n"
          "Exit status: 0 when all agree, 1 when any differ, 2 for usage and file errors.\n",
          {{"--names", "", [&](const std::string& value) { options.names = value; }},
           {"--only", "", [&](const std::string& value) { options.only = value; }}},
          {},
          2};
}

// The view borrows the bytes. A temporary vector passed here lasts to the end of the full
// expression, which covers the parse called around it in main.
std::string_view textOf(const std::vector<char>& bytes) {
  return {bytes.data(), bytes.size()};
}

// Both files take this same path, which gives compareSignals the one line per name that its lookup
// relies on.
TcomparedFile readCompared(const std::string& path) {
  return lastLineOfEachName(readSignalLines(path));
}

void report(const Tcomparison& result, const TnameMap& names, const std::string& actualPath) {
  auto shown = [&](const std::string& name) {
    std::string text(1, '\'');
    text += shownInMessage(names.originalOf(name));
    return text += '\'';
  };
  for (const std::string& name : result.missing)
    std::cout << "bincmp: " << actualPath << " has no signal " << shown(name) << "\n";
  // Empty when every differing signal is a missing one, as those give no position. If ACTUAL lacks
  // one of two signals and the other agrees, the totals read "1 of 2 signals differ, at 0"
  // positions.
  if (result.first)
    std::cout << "bincmp: first difference: " << shown(result.first->name) << " at position "
              << result.first->position << ": expected " << result.first->expected << ", actual "
              << result.first->actual << "\n";
  std::cout << "bincmp: " << result.differingSignals << " of " << result.signals
            << " signals differ, at " << result.differingPositions << " of " << result.positions
            << " positions\n";
}

}  // namespace

int main(int argc, char** argv) {
  Toptions options;
  return runCompanion(command(options), argc, argv, [&](const std::vector<std::string>& paths) {
    if (paths.size() != 2) throw TusageError{"give EXPECTED and ACTUAL"};
    TnameMap names;
    // A list error knows its line but not its file, so the path is joined to it here.
    if (options.names) try {
        names = TnameMap(parseNameList(textOf(readWholeFile(*options.names))));
      } catch (const TlistError& error) {
        throw TinputError{*options.names, error.line, error.message};
      }
    // Without --only this stays empty, and compareSignals then takes every signal of EXPECTED.
    std::optional<TsignalPick> only;
    if (options.only) only.emplace(parseSignalList(textOf(readWholeFile(*options.only))));
    TcomparedFile expected = readCompared(paths[0]), actual = readCompared(paths[1]);
    Tcomparison result;
    try {
      result = compareSignals(expected, actual, names, only);
    } catch (const TunknownSignal& unknown) {
      // `options.only` holds a value here: TunknownSignal is thrown only where a pick was given.
      throw TinputError{
          paths[0], std::nullopt,
          "no signal '" + shownInMessage(unknown.name) + "', which " + *options.only + " lists"};
    }
    // Agreement prints nothing; the status alone tells it.
    if (result.agree()) return 0;
    report(result, names, paths[1]);
    // Buffered text may fail only when it is written out, so the flush comes before status 1 is
    // returned. The stream keeps no error number, hence the general EIO.
    if (!std::cout.flush()) throw TfileError{"standard output", EIO};
    return 1;
  });
}
