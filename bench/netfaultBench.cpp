// netfaultBench: times the fault simulator on a generated netlist (3,500 gates, 200 inputs, 100
// outputs by default) over random vectors, every fault: on all CPUs, on 8 and on 1, and the serial
// reference on the same engine; then prints the coverage after each power of two of vectors.
//
// usage: netfaultBench [--gates G] [--inputs I] [--outputs O] [--vectors N] [--seed S]
//                      [--reference-every K] [--netlist FILE] [--curve FILE]
// --reference-every K runs the reference on every K-th fault of the list and scales its time to
// the whole list (K = 1, the default, runs it on all); --netlist writes the netlist as .bench,
// --curve the coverage curve as "vectors coverage" lines for gnuplot.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "faultListU.h"
#include "faultSimU.h"
#include "netReadersU.h"
#include "stimulusU.h"
#include "threadPoolU.h"

namespace {

struct Tsettings {
  int gates = 3500, inputs = 200, outputs = 100;
  std::uint64_t vectors = 100000, seed = 1;
  std::size_t referenceEvery = 1;
  std::string netlistFile, curveFile;
};

// Gates of two or three inputs (NOT and BUFF of one) that read mostly recent nets, preferring nets
// nobody reads yet, so that the netlist is deep and little of it is dead; the outputs are the
// nets left unread, then random gates.
std::string generate(const Tsettings& settings) {
  static const char* kinds[] = {"AND", "NAND", "OR", "NOR", "XOR", "XNOR", "NOT", "BUFF"};
  static const int weights[] = {3, 3, 3, 3, 2, 2, 1, 1};
  std::discrete_distribution<int> kindOf(std::begin(weights), std::end(weights));
  std::mt19937_64 rng(settings.seed);
  std::string text;
  std::vector<std::string> nets;
  std::vector<bool> read;
  for (int i = 0; i < settings.inputs; ++i) {
    nets.push_back("in" + std::to_string(i));
    read.push_back(false);
    text += "INPUT(" + nets.back() + ")\n";
  }
  std::string gatesText;
  for (int g = 0; g < settings.gates; ++g) {
    const std::string_view kind = kinds[kindOf(rng)];
    const int fanIn = kind == "NOT" || kind == "BUFF" ? 1 : 2 + (rng() % 4 == 0);
    std::string line = "n" + std::to_string(g) + " = " + std::string(kind) + "(";
    for (int k = 0; k < fanIn; ++k) {
      std::size_t pick = nets.size() - 1 - rng() % std::min<std::size_t>(nets.size(), 400);
      for (int tries = 0; tries < 3 && read[pick]; ++tries)
        pick = nets.size() - 1 - rng() % std::min<std::size_t>(nets.size(), 400);
      read[pick] = true;
      line += (k ? ", " : "") + nets[pick];
    }
    gatesText += line + ")\n";
    nets.push_back("n" + std::to_string(g));
    read.push_back(false);
  }
  std::vector<std::size_t> outputs;
  for (std::size_t n = nets.size(); n-- > static_cast<std::size_t>(settings.inputs);)
    if (!read[n] && outputs.size() < static_cast<std::size_t>(settings.outputs))
      outputs.push_back(n);
  while (outputs.size() < static_cast<std::size_t>(settings.outputs)) {
    const std::size_t n = settings.inputs + rng() % settings.gates;
    if (std::find(outputs.begin(), outputs.end(), n) == outputs.end()) outputs.push_back(n);
  }
  std::sort(outputs.begin(), outputs.end());
  for (std::size_t n : outputs) text += "OUTPUT(" + nets[n] + ")\n";
  return text + gatesText;
}

double secondsOf(const auto& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Tsettings parse(int argc, char** argv) {
  Tsettings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--gates")
      settings.gates = std::atoi(value);
    else if (name == "--inputs")
      settings.inputs = std::atoi(value);
    else if (name == "--outputs")
      settings.outputs = std::atoi(value);
    else if (name == "--vectors")
      settings.vectors = std::strtoull(value, nullptr, 10);
    else if (name == "--seed")
      settings.seed = std::strtoull(value, nullptr, 10);
    else if (name == "--reference-every")
      settings.referenceEvery = std::max(1, std::atoi(value));
    else if (name == "--netlist")
      settings.netlistFile = value;
    else if (name == "--curve")
      settings.curveFile = value;
    else {
      std::fprintf(stderr, "netfaultBench: unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Tsettings settings = parse(argc, argv);
  const std::string text = generate(settings);
  if (!settings.netlistFile.empty()) std::ofstream(settings.netlistFile, std::ios::binary) << text;
  const Tnetlist netlist = readNetlist({text.begin(), text.end()}, TnetFormat::bench);
  const TfaultList faults = faultList(netlist);
  const Tstimulus stimulus{Tstimulus::Tkind::random, settings.vectors, settings.seed};
  const std::vector<TpackedBits> sources = stimulusBits(stimulus, sourceNames(netlist));
  const TfaultJob job{netlist, faults, sources, settings.vectors};
  std::size_t collapsed = 0;
  for (std::size_t f = 0; f < faults.faultCount(); ++f) collapsed += faults.staysCollapsed(f);
  std::printf(
      "netlist: %zu gates, %zu inputs, %zu outputs; %zu faults, %zu collapsed; %llu vectors\n",
      netlist.gates.size(), netlist.inputs.size(), netlist.outputs.size(), faults.faultCount(),
      collapsed, static_cast<unsigned long long>(settings.vectors));

  const unsigned cpus = usableCpus();
  Tdetections fast;
  const double all = secondsOf([&] { fast = simulateFaults(job, {.threads = cpus}); });
  Tdetections eight, one;
  const double onEight = secondsOf([&] { eight = simulateFaults(job, {.threads = 8}); });
  const double onOne = secondsOf([&] { one = simulateFaults(job, {.threads = 1}); });

  std::vector<std::size_t> sample;
  for (std::size_t f = 0; f < faults.faultCount(); f += settings.referenceEvery)
    sample.push_back(f);
  Tdetections reference;
  const double referenceRun = secondsOf([&] { reference = simulateFaultsSerially(job, sample); });
  const double referenceAll =
      referenceRun * static_cast<double>(faults.faultCount()) / static_cast<double>(sample.size());
  bool agree = eight == fast && one == fast;
  for (std::size_t f : sample) agree = agree && reference[f] == fast[f];

  std::printf("\n%-34s %10s\n", "run", "seconds");
  std::printf("%-34s %10.3f\n", ("fast, all CPUs (" + std::to_string(cpus) + ")").c_str(), all);
  std::printf("%-34s %10.3f\n", "fast, 8 threads", onEight);
  std::printf("%-34s %10.3f\n", "fast, 1 thread", onOne);
  if (settings.referenceEvery == 1)
    std::printf("%-34s %10.3f\n", "serial reference", referenceAll);
  else
    std::printf("%-34s %10.3f  (%.3f s on every %zu-th fault)\n", "serial reference, scaled",
                referenceAll, referenceRun, settings.referenceEvery);
  std::printf("\n8 threads against 1: %.1fx; all CPUs against the reference: %.0fx; results %s\n",
              onOne / onEight, referenceAll / all, agree ? "agree" : "DIFFER");

  // Coverage after each power of two of vectors, and after all of them.
  std::vector<std::uint64_t> found;
  for (std::uint64_t position : fast)
    if (position) found.push_back(position);
  std::sort(found.begin(), found.end());
  std::printf("\n%10s %10s %10s\n", "vectors", "detected", "coverage");
  std::FILE* curve =
      settings.curveFile.empty() ? nullptr : std::fopen(settings.curveFile.c_str(), "w");
  for (std::uint64_t vectors = 1;; vectors = std::min(2 * vectors, settings.vectors)) {
    const auto detected = static_cast<std::size_t>(
        std::upper_bound(found.begin(), found.end(), vectors) - found.begin());
    const double coverage =
        100.0 * static_cast<double>(detected) / static_cast<double>(fast.size());
    std::printf("%10llu %10zu %9.2f%%\n", static_cast<unsigned long long>(vectors), detected,
                coverage);
    if (curve)
      std::fprintf(curve, "%llu %.4f\n", static_cast<unsigned long long>(vectors), coverage);
    if (vectors == settings.vectors) break;
  }
  if (curve) std::fclose(curve);
  return agree ? 0 : 1;
}
