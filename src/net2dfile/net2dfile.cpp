// net2dfile: turns a combinational netlist (BLIF or .bench), or the full-scan view of a sequential
// one, into bineval's definition file, with the list of the nets' original names, the list of
// ports and, when asked, input signals. Usage
// errors end with status 2, unreadable netlists and failing files with status 1.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandLineU.h"
#include "netConvertU.h"

#ifndef BINEVAL_VERSION
#define BINEVAL_VERSION "unknown"
#endif

namespace {

// What the command line chose. The defaults stand for options not given: no scan, the current
// directory, no stimulus file.
struct Toptions {
  bool scan = false;
  std::string directory = ".";
  std::optional<Tstimulus> stimulus;
};

// Builds the command line description, whose callbacks write straight into `options`. They hold it
// by reference, so it must outlive the returned command.
Tcommand command(Toptions& options) {
  // Static because Tcommand keeps only a view of the help text, which would dangle once a local
  // string was gone.
  static const std::string help =
      "Converts a combinational BLIF or .bench netlist into bineval's DFile.TXT, with\n"
      "names.TXT (short name, tab, original name) and ports.TXT (the inputs and outputs).\n"
      "  --scan                 read flip-flops (.latch, DFF) as scan ports: the output an\n"
      "                         input, the input an output, both named with a leading @\n"
      "  -o, --output DIR       write into DIR instead of the current directory\n"
      "  --stimulus all         also write IFile.TXT with every combination of the inputs\n"
      "                         (at most " +
      std::to_string(maxExhaustiveInputs) +
      " inputs)\n"
      "  --stimulus random:N[:SEED]\n"
      "                         also write IFile.TXT with N random vectors (SEED 1)\n"
      "  -h, --help             show this help\n"
      "  --version              show the version\n";
  return {"net2dfile",
          BINEVAL_VERSION,
          "usage: net2dfile [--scan] [-o DIR] [--stimulus all|random:N[:SEED]] NETLIST",
          help,
          {{"--output", "-o", [&](const std::string& value) { options.directory = value; }},
           {"--stimulus", "",
            [&](const std::string& value) {
              // The parsed value is stored before it is checked, and a repeated option replaces
              // the earlier one. An empty result ends the run as a usage error, with status 2.
              options.stimulus = parseStimulus(value);
              if (!options.stimulus) throw TusageError{"bad stimulus '" + value + "'"};
            }}},
          {{"--scan", [&] { options.scan = true; }}}};
}

// Checks what the option loop cannot judge alone: exactly one netlist, and a directory that is not
// empty, which convert relies on when it looks at the last character. It runs inside the body,
// where a TusageError still leads to status 2.
std::string netlistOf(const std::vector<std::string>& operands, const Toptions& options) {
  if (operands.empty()) throw TusageError{"no netlist"};
  if (operands.size() > 1) throw TusageError{"more than one netlist"};
  if (options.directory.empty()) throw TusageError{"empty output directory"};
  return operands.front();
}

// Reads, recognizes, converts and checks the netlist before touching the output directory, so an
// input refused on the way leaves no directory or files behind.
void convert(const std::string& path, const Toptions& options) {
  std::vector<char> bytes = readWholeFile(path);
  // The format is settled from the path and the content while `bytes` still holds them; the
  // conversion below moves them away.
  const std::optional<TnetFormat> format = netlistFormat(path, {bytes.data(), bytes.size()});
  if (!format) throw TinputError{path, std::nullopt, notANetlistReason(path)};
  // Optional so that it can be built inside the try block and still be used after it.
  std::optional<TnetConversion> conversion;
  try {
    conversion.emplace(std::move(bytes), *format, TreadOptions{.scan = options.scan});
  } catch (const TnetlistError& error) {
    // The reader's error knows the line but not the file, so the path is added here.
    throw TinputError{path, error.line, error.message};
  }
  // Flip-flop outputs count as inputs, since the scan view drives them too: 3 inputs and 2
  // flip-flops make 5, and "all" would need 32 vectors.
  const std::size_t inputs =
      conversion->netlist().inputs.size() + conversion->netlist().flipFlops.size();
  if (options.stimulus && options.stimulus->kind == Tstimulus::Tkind::all &&
      inputs > maxExhaustiveInputs)
    throw TinputError{path, std::nullopt,
                      "--stimulus all takes at most " + std::to_string(maxExhaustiveInputs) +
                          " inputs, and the netlist has " + std::to_string(inputs) +
                          "; use random:N"};

  // Everything is known; only now is anything written.
  onFile(options.directory, [&] { makeDirectory(options.directory); });
  std::string directory = options.directory;
  // Both "out" and "out/" lead to "out/DFile.TXT".
  if (directory.back() != '/') directory += '/';
  conversion->writeFiles(options.stimulus, [&](std::string_view name, const auto& write) {
    writeFileWith(directory + std::string(name), write);
  });
}

}  // namespace

int main(int argc, char** argv) {
  Toptions options;
  // The body sees `options` already filled in, because the command line is read before it runs; it
  // captures them by reference for that reason.
  return runCompanion(command(options), argc, argv, [&](const std::vector<std::string>& operands) {
    convert(netlistOf(operands, options), options);
    return 0;
  });
}
