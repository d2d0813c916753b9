// net2dfile: turns a combinational netlist (BLIF or .bench) into bineval's definition file, with
// the list of the nets' original names, the list of ports and, when asked, input signals. Usage
// errors end with status 2, unreadable netlists and failing files with status 1.
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandLineU.h"
#include "dfileWriterU.h"
#include "netNamesU.h"
#include "netReadersU.h"
#include "netlistU.h"
#include "stimulusU.h"
#include "textFilesU.h"

#ifndef BINEVAL_VERSION
#define BINEVAL_VERSION "unknown"
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: net2dfile [-o DIR] [--stimulus all|random:N[:SEED]] NETLIST";

struct Toptions {
  bool help = false, version = false;  // answered before anything is read
  std::string directory = ".";
  std::optional<Tstimulus> stimulus;
  std::string netlist;
};

Toptions parseArguments(int argc, char** argv) {
  Toptions options;
  std::vector<std::string> files;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (optionsEnd || arg.size() < 2 || arg.front() != '-') {
      files.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    } else if (arg == "--version") {
      options.version = true;
      return options;
    } else if (auto directory = optionValue("-o", argc, argv, i)) {
      options.directory = *directory;
    } else if (auto output = optionValue("--output", argc, argv, i)) {
      options.directory = *output;
    } else if (auto stimulus = optionValue("--stimulus", argc, argv, i)) {
      options.stimulus = parseStimulus(*stimulus);
      if (!options.stimulus) throw TusageError{"bad stimulus '" + *stimulus + "'"};
    } else {
      throw TusageError{"unknown option '" + std::string(arg) + "'"};
    }
  }
  if (files.empty()) throw TusageError{"no netlist"};
  if (files.size() > 1) throw TusageError{"more than one netlist"};
  if (options.directory.empty()) throw TusageError{"empty output directory"};
  options.netlist = files.front();
  return options;
}

// Creates or empties DIR/NAME and hands `write` a writer on it; every failure names the file.
void writeFile(const std::string& directory, std::string_view name,
               const std::function<void(TtextWriter&)>& write) {
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += name;
  writeFileWith(path, write);
}

void convert(const Toptions& options) {
  std::vector<char> bytes = readWholeFile(options.netlist);
  TnetFormat format = netlistFormat(options.netlist, {bytes.data(), bytes.size()});
  Tnetlist netlist;
  std::vector<TgateId> order;
  try {
    netlist = readNetlist(std::move(bytes), format);
    order = dependencyOrder(netlist);
  } catch (const TnetlistError& error) {
    throw TinputError{options.netlist, error.line, error.message};
  }
  if (options.stimulus && options.stimulus->kind == Tstimulus::Tkind::all &&
      netlist.inputs.size() > maxExhaustiveInputs)
    throw TinputError{options.netlist, std::nullopt,
                      "--stimulus all takes at most " + std::to_string(maxExhaustiveInputs) +
                          " inputs, and the netlist has " + std::to_string(netlist.inputs.size()) +
                          "; use random:N"};
  TnetNames names = shortNames(netlist);

  // Everything is known; only now is anything written.
  if (::mkdir(options.directory.c_str(), 0777) != 0 && errno != EEXIST)
    throw TfileError{options.directory, errno};
  writeFile(options.directory, "DFile.TXT",
            [&](TtextWriter& out) { writeDefinitions(out, netlist, order, names); });
  writeFile(options.directory, "names.TXT",
            [&](TtextWriter& out) { writeNameList(out, netlist, names); });
  writeFile(options.directory, "ports.TXT",
            [&](TtextWriter& out) { writePortList(out, netlist, names); });
  if (options.stimulus) {
    // The constant source of a netlist without inputs is a signal of the file, not an input.
    std::string_view source = names.constantSource ? names.constantSource->view() : "";
    writeFile(options.directory, "IFile.TXT", [&](TtextWriter& out) {
      writeStimulus(out, inputNames(netlist, names), *options.stimulus, source);
    });
  }
}

void printHelp() {
  std::cout
      << kUsage << "\n"
      << "Converts a combinational BLIF or .bench netlist into bineval's DFile.TXT, with\n"
      << "names.TXT (short name, tab, original name) and ports.TXT (the inputs and outputs).\n"
      << "  -o, --output DIR       write into DIR instead of the current directory\n"
      << "  --stimulus all         also write IFile.TXT with every combination of the inputs\n"
      << "                         (at most " << maxExhaustiveInputs << " inputs)\n"
      << "  --stimulus random:N[:SEED]\n"
      << "                         also write IFile.TXT with N random vectors (SEED 1)\n"
      << "  -h, --help             show this help\n"
      << "  --version              show the version\n";
}

}  // namespace

int main(int argc, char** argv) {
  return runCommand("net2dfile", kUsage, [&] {
    Toptions options = parseArguments(argc, argv);
    if (options.help || options.version) {
      if (options.help) printHelp();
      if (options.version) std::cout << "net2dfile " BINEVAL_VERSION "\n";
      return std::cout.flush() ? 0 : 1;
    }
    convert(options);
    return 0;
  });
}
