// netfault: single stuck-at fault simulation of a combinational netlist (BLIF or .bench), or of
// the full-scan view of a sequential one, over a stimulus: a summary of the coverage on standard
// output and, when asked, a report of every fault. Usage errors end with status 2, unreadable
// netlists, stimulus files and failing files with status 1.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandLineU.h"
#include "faultListU.h"
#include "faultSimU.h"
#include "netReadersU.h"
#include "stimulusU.h"
#include "threadPoolU.h"

#ifndef BINEVAL_VERSION
// A build that defines the macro itself keeps its own value.
#define BINEVAL_VERSION "unknown"
#endif

namespace {

// Filled in by the callbacks that command() sets up, and read once parsing is over. At most one of
// `stimulus` and `stimulusFile` is set; with neither, stimulusSources falls back to a default
// Tstimulus.
struct Toptions {
  bool scan = false, collapsed = false;
  std::optional<Tstimulus> stimulus;  // none with a stimulus file
  std::string stimulusFile;
  std::string report;
};

// The callbacks in the returned command hold `options` by reference, so it must outlive the
// command; main keeps it on its stack for the whole run.
Tcommand command(Toptions& options) {
  static const std::string help =
      "Simulates every single stuck-at fault of a BLIF or .bench netlist over a stimulus and\n"
      "prints the coverage: the faults, how many the stimulus detects, for the whole list and\n"
      "for the list collapsed by structural equivalence.\n"
      "  --scan                 read flip-flops (.latch, DFF) as scan ports\n"
      "  --stimulus all         every combination of the inputs (the default; at most " +
      std::to_string(maxExhaustiveInputs) +
      ")\n"
      "  --stimulus random:N[:SEED]\n"
      "                         N random vectors (SEED 1), as net2dfile writes them\n"
      "  --stimulus FILE        the signals of FILE, lines named as the netlist's inputs\n"
      "  --collapsed            report only one fault of each equivalence class\n"
      "  -o, --output REPORT    write one line a fault: site, sa0 or sa1, and the first\n"
      "                         position that detects it, or -\n"
      "  -h, --help             show this help\n"
      "  --version              show the version\n";
  return {"netfault",
          BINEVAL_VERSION,
          "usage: netfault [--scan] [--stimulus all|random:N[:SEED]|FILE] [--collapsed] "
          "[-o REPORT] NETLIST",
          help,
          {{"--output", "-o",
            [&](const std::string& value) {
              if (value.empty()) throw TusageError{"empty report name"};
              options.report = value;
            }},
           {"--stimulus", "",
            [&](const std::string& value) {
              // Each use of the option resets both fields, so the last one wins: a file name
              // followed by "all" leaves no file name behind, and the other way round the
              // assignment empties `stimulus`.
              options.stimulus = parseStimulus(value);
              options.stimulusFile.clear();
              if (options.stimulus) return;
              // A value that parseStimulus turns down but that begins like one of its own forms is
              // a usage error, rather than being looked up as a file of that name.
              if (value == "all" || value.starts_with("random:"))
                throw TusageError{"bad stimulus '" + value + "'"};
              if (value.empty()) throw TusageError{"empty stimulus file name"};
              options.stimulusFile = value;
            }}},
          {{"--scan", [&] { options.scan = true; }},
           {"--collapsed", [&] { options.collapsed = true; }}}};
}

// The sources' signals as the simulator takes them, and how many positions they hold.
struct Tsources {
  // One entry for each net of sourceNets, in that order, which is how the simulator matches
  // signals to sources.
  std::vector<TpackedBits> bits;
  std::uint64_t positions = 0;
};

// Either generates the signals or picks them out of a file. Both ways follow the order of
// sourceNets, so the caller can hand the result on without caring where it came from.
Tsources stimulusSources(const std::string& path, const Tnetlist& netlist,
                         const Toptions& options) {
  const std::vector<TnetId> nets = sourceNets(netlist);
  Tsources sources;
  if (options.stimulusFile.empty()) {
    const Tstimulus stimulus = options.stimulus.value_or(Tstimulus{});
    // Every further source doubles the number of combinations, so the limit has to be checked
    // before stimulusBits builds them. Random stimuli pass whatever the number of sources.
    if (stimulus.kind == Tstimulus::Tkind::all && nets.size() > maxExhaustiveInputs)
      throw TinputError{path, std::nullopt,
                        "--stimulus all takes at most " + std::to_string(maxExhaustiveInputs) +
                            " inputs, and the netlist has " + std::to_string(nets.size()) +
                            "; use random:N"};
    sources.bits = stimulusBits(stimulus, sourceNames(netlist));
    sources.positions = stimulusLength(stimulus, nets.size());
    return sources;
  }
  const std::string& file = options.stimulusFile;
  // Names of any length, the last line of each.
  std::map<std::string, TpackedLine, std::less<>> byName;
  for (TpackedLine& line : readSignalLines(file)) {
    // The key needs a string of its own, because the line, name included, is moved into the map's
    // value.
    std::string name = line.name;
    byName[std::move(name)] = std::move(line);
  }
  // Walking the nets instead of the file puts the signals in source order however the file is
  // arranged. Lines that name no source are ignored.
  for (TnetId net : nets) {
    auto found = byName.find(netlist.names[net]);
    if (found == byName.end())
      throw TinputError{file, std::nullopt,
                        "no signal for input " + quotedName(netlist.names[net])};
    sources.bits.push_back(found->second.bits);
    // The longest signal in use sets the length: signals of 8 and 5 positions give 8, and the
    // shorter one reads 0 at positions 6 to 8.
    sources.positions =
        std::max(sources.positions, static_cast<std::uint64_t>(found->second.length));
  }
  return sources;
}

struct Tcount {
  std::size_t faults = 0, detected = 0;
};

// An empty list keeps "-" as its coverage, which avoids dividing 0 by 0. The percentage is
// rounded, so 99999 of 100000 shows as 100.00%; the undetected column still tells that one is
// left.
std::string summaryLine(std::string_view list, const Tcount& count) {
  char coverage[32] = "-";
  if (count.faults > 0)
    std::snprintf(coverage, sizeof coverage, "%.2f%%",
                  100.0 * static_cast<double>(count.detected) / static_cast<double>(count.faults));
  char line[160];
  std::snprintf(line, sizeof line, "%-10s %10zu %10zu %10zu %9s\n", std::string(list).c_str(),
                count.faults, count.detected, count.faults - count.detected, coverage);
  return line;
}

// The widths must stay those of summaryLine, or the headings no longer stand over their columns.
std::string summaryHeader() {
  char line[160];
  std::snprintf(line, sizeof line, "%-10s %10s %10s %10s %9s\n", "", "faults", "detected",
                "undetected", "coverage");
  return line;
}

int simulate(const std::string& path, const Toptions& options) {
  std::vector<char> bytes = readWholeFile(path);
  // The format has to be settled here, while `bytes` still holds the file: the reader below takes
  // the buffer over.
  const std::optional<TnetFormat> format = netlistFormat(path, {bytes.data(), bytes.size()});
  if (!format) throw TinputError{path, std::nullopt, notANetlistReason(path)};
  Tnetlist netlist;
  // A TnetlistError carries a line and a message but no file name, so it is turned into a
  // TinputError that adds the path.
  try {
    netlist = readNetlist(std::move(bytes), *format, {.scan = options.scan});
    dependencyOrder(netlist);  // refuses loops before anything walks the netlist
  } catch (const TnetlistError& error) {
    throw TinputError{path, error.line, error.message};
  }
  const Tsources sources = stimulusSources(path, netlist, options);
  const TfaultList faults = faultList(netlist);
  // A thread more for every million gate evaluations the collapsed faults may take on one word.
  std::size_t work = 0;
  // With 1000 gates and 2500 collapsed faults, `work` is 2500 * 1001 = 2502500, a little over two
  // of the 2^20 units handed to threadsEarned. The + 1 keeps a netlist without gates from counting
  // as no work at all.
  for (std::size_t fault = 0; fault < faults.faultCount(); ++fault)
    work += faults.staysCollapsed(fault) ? netlist.gates.size() + 1 : 0;
  const unsigned threads = threadsEarned(work, std::size_t{1} << 20, usableCpus());
  // The job holds only references, so the netlist, the fault list and the sources must stay alive
  // and unchanged until this call returns.
  const Tdetections detections =
      simulateFaults({netlist, faults, sources.bits, sources.positions}, {.threads = threads});

  // A class shares one detection, so counting just the fault that stays for each class gives the
  // collapsed figures without a second simulation.
  Tcount all, collapsed;
  for (std::size_t fault = 0; fault < faults.faultCount(); ++fault) {
    const bool detected = detections[fault] != 0;
    ++all.faults;
    all.detected += detected;
    if (faults.staysCollapsed(fault)) {
      ++collapsed.faults;
      collapsed.detected += detected;
    }
  }
  // The report comes before the summary, so an exception while writing it leaves standard output
  // without figures.
  if (!options.report.empty())
    writeFileWith(options.report, [&](TtextWriter& out) {
      for (std::size_t fault = 0; fault < faults.faultCount(); ++fault) {
        // --collapsed thins out the report alone; the summary has both lists either way.
        if (options.collapsed && !faults.staysCollapsed(fault)) continue;
        out.write(siteName(netlist, faults.lines[lineOfFault(fault)]));
        out.write(stuckValue(fault) ? "\tsa1\t" : "\tsa0\t");
        out.write(detections[fault] ? std::to_string(detections[fault]) : "-");
        out.write("\n");
      }
    });
  writeStandardOutput([&](TtextWriter& out) {
    out.write(std::to_string(sources.positions) + " positions\n");
    out.write(summaryHeader());
    out.write(summaryLine("all", all));
    out.write(summaryLine("collapsed", collapsed));
  });
  return 0;
}

}  // namespace

// The callback reads `options` by reference and so sees what parsing stored there, although the
// lambda is created before any argument is read.
int main(int argc, char** argv) {
  Toptions options;
  return runCompanion(command(options), argc, argv, [&](const std::vector<std::string>& operands) {
    if (operands.empty()) throw TusageError{"no netlist"};
    if (operands.size() > 1) throw TusageError{"more than one netlist"};
    return simulate(operands.front(), options);
  });
}
