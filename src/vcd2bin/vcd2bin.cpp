// vcd2bin: turns a Value Change Dump from a simulator into a signal file, one 'name=bits' line per
// bit of the signals taken. Usage errors end with status 2, unreadable dumps and files with 1.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commandLineU.h"
#include "signalListsU.h"
#include "textFilesU.h"
#include "vcdReaderU.h"
#include "vcdSignalsU.h"

#ifndef BINEVAL_VERSION
#define BINEVAL_VERSION "unknown"
#endif

namespace {

// `names` and `only` hold just the paths given on the command line; readLists parses those files
// into `take`, which is what readDump passes on. The other options go into `take` directly, as
// text.
struct Toptions {
  std::optional<std::string> output;  // standard output when absent
  std::optional<std::string> names, only;
  TvcdTake take;
};

// The setters capture `options` by reference, so the object must outlive the returned command, and
// it must be the one that main reads afterwards.
Tcommand command(Toptions& options) {
  return {"vcd2bin",
          BINEVAL_VERSION,
          "usage: vcd2bin [--scope PATH] [--names NAMES] [--only LIST] [--period T [--offset O]] "
          "[-o OUT.TXT] FILE.vcd",
          "Writes the signals of a Value Change Dump as a signal file: one 'name=bits' line per\n"
          "bit, vectors as name[i], x and z as 0.\n"
          "  --scope PATH           take the signals of scope PATH (such as tb.dut) and of the\n"
          "                         scopes inside it, named from there; else every signal\n"
          "                         under its whole path\n"
          "  --names NAMES          write each signal under the short name that NAMES gives\n"
          "                         its original name (short name, tab, original name)\n"
          "  --only LIST            take only the signals named in LIST (one a line, short or\n"
          "                         original names), in its order\n"
          "  --period T             one position per sample at O, O+T, O+2T, ... (T and O in\n"
          "                         the dump's units, or with a unit such as 10ns); without\n"
          "                         it, one position per time stamp\n"
          "  --offset O             the time of the first sample (default 0)\n"
          "  -o, --output OUT.TXT   write to OUT.TXT instead of standard output\n"
          "  -h, --help             show this help\n"
          "  --version              show the version\n",
          {{"--output", "-o", [&](const std::string& value) { options.output = value; }},
           {"--scope", "", [&](const std::string& value) { options.take.scope = value; }},
           {"--names", "", [&](const std::string& value) { options.names = value; }},
           {"--only", "", [&](const std::string& value) { options.only = value; }},
           {"--period", "", [&](const std::string& value) { options.take.period = value; }},
           {"--offset", "", [&](const std::string& value) { options.take.offset = value; }}}};
}

// The view owns nothing. In readLists the vector is a temporary that lives until the end of the
// full expression, long enough for the parser to read it.
std::string_view textOf(const std::vector<char>& bytes) {
  return {bytes.data(), bytes.size()};
}

// What --names and --only ask for, read before the dump.
void readLists(Toptions& options) {
  // The try block is the whole body of the if. A TlistError carries a line and a message but no
  // path, so the path is added here, where it is still known.
  if (options.names) try {
      options.take.names.emplace(parseNameList(textOf(readWholeFile(*options.names))));
    } catch (const TlistError& error) {
      throw TinputError{*options.names, error.line, error.message};
    }
  if (options.only)
    options.take.only.emplace(parseSignalList(textOf(readWholeFile(*options.only))));
}

TvcdSignals readDump(const std::string& path, const TvcdTake& take) {
  TownedFile file(onFile(path, [&] { return openForReading(path); }));
  onFile(path, [&] {
    // On POSIX systems a directory can be opened for reading without an error, so it is refused
    // here, before the first read.
    if (fileStatus(file.fd()).directory) raiseInOutError(directoryError());
  });
  // The reader pulls its bytes through this callback, which refers to `file` and `path`; the
  // descriptor must therefore stay open until readVcdSignals has returned.
  TvcdReader reader([&](char* into, std::size_t count) {
    return onFile(path, [&] { return readSome(file.fd(), into, count); });
  });
  try {
    TvcdSignals signals = readVcdSignals(reader, take);
    // release() gives up ownership first, so that the descriptor is not closed a second time when
    // `file` is destroyed.
    onFile(path, [&] { closeFile(file.release()); });
    return signals;
  } catch (const TvcdError& error) {
    throw TinputError{path, error.line, error.message};
  } catch (const TtakeError& error) {
    // This error belongs to no line of the dump, hence the nullopt.
    throw TinputError{path, std::nullopt, error.message};
  }
}

// `names` and `bits` run in parallel: entry i of both makes one line, so a name a[0] with bits
// 0110 gives a[0]=0110 and CR LF.
void writeSignals(TtextWriter& out, const TvcdSignals& signals) {
  for (std::size_t i = 0; i < signals.names.size(); ++i) {
    out.write(signals.names[i]);
    out.write("=");
    out.write(signals.bits[i]);
    out.write("\r\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Toptions options;
  return runCompanion(command(options), argc, argv, [&](const std::vector<std::string>& paths) {
    if (paths.size() != 1) throw TusageError{paths.empty() ? "no dump" : "more than one dump"};
    if (options.take.offset && !options.take.period) throw TusageError{"--offset needs --period"};
    readLists(options);
    // The dump is read completely before any output is opened, so one that fails leaves an
    // existing output file as it was.
    TvcdSignals signals = readDump(paths[0], options.take);
    auto write = [&](TtextWriter& out) { writeSignals(out, signals); };
    if (options.output)
      writeFileWith(*options.output, write);
    else
      writeStandardOutput(write);
    // The count goes to standard error, which keeps standard output to signal lines alone, and the
    // status stays 0.
    if (signals.unknownBits > 0)
      std::cerr << "vcd2bin: " << paths[0] << ": " << signals.unknownBits
                << (signals.unknownBits == 1 ? " x or z value" : " x or z values")
                << " read as 0\n";
    return 0;
  });
}
