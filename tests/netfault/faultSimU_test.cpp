// The fault simulator: the fast path bound to the serial reference on hand-made cases and on
// random netlists, at every thread count and block size, and on hostile shapes.
#include "faultSimU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "netReadersU.h"
#include "stimulusU.h"

namespace {

struct Tcase {
  Tnetlist netlist;
  TfaultList faults;
  std::vector<TpackedBits> sources;
  std::uint64_t positions = 0;

  Tcase(const std::string& text, TnetFormat format, const Tstimulus& stimulus, bool scan = false)
      : netlist(readNetlist({text.begin(), text.end()}, format, {.scan = scan})) {
    dependencyOrder(netlist);
    faults = faultList(netlist);
    const std::vector<std::string_view> originals = sourceNames(netlist);
    sources = stimulusBits(stimulus, originals);
    positions = stimulusLength(stimulus, originals.size());
  }
  TfaultJob job() const { return {netlist, faults, sources, positions}; }

  // By site and value ("n>y.1 sa0"): the first detecting position, 0 for none.
  std::map<std::string, std::uint64_t> bySite(const Tdetections& detections) const {
    std::map<std::string, std::uint64_t> shown;
    for (std::size_t fault = 0; fault < faults.faultCount(); ++fault)
      shown[siteName(netlist, faults.lines[lineOfFault(fault)]) +
            (stuckValue(fault) ? " sa1" : " sa0")] = detections[fault];
    return shown;
  }
};

// Both engines on one case: the same detections, at threads 1, 2, 3 and 7 and at blocks of one
// word, three words and the default.
Tdetections bothAgree(const Tcase& c) {
  const Tdetections reference = simulateFaultsSerially(c.job());
  for (unsigned threads : {1u, 2u, 3u, 7u})
    for (std::size_t blockWords : {0, 1, 3})
      EXPECT_EQ(simulateFaults(c.job(), {.threads = threads, .blockWords = blockWords}), reference)
          << "threads " << threads << ", block " << blockWords;
  return reference;
}

TEST(FaultSimulation, HandMadeCasesDetectWhereWorkedOut) {
  const Tstimulus all{};
  // Reconvergent fanout masks both faults of the stem n: the two paths change together and XOR
  // keeps y at 1. Each branch alone shows at the output.
  const Tcase masked("INPUT(a)\nOUTPUT(y)\nn = BUFF(a)\np = NOT(n)\ny = XOR(n, p)\n",
                     TnetFormat::bench, all);
  EXPECT_EQ(masked.bySite(bothAgree(masked)),
            (std::map<std::string, std::uint64_t>{{"a sa0", 0},
                                                  {"a sa1", 0},
                                                  {"n sa0", 0},
                                                  {"n sa1", 0},
                                                  {"n>p.1 sa0", 2},
                                                  {"n>p.1 sa1", 1},
                                                  {"n>y.1 sa0", 2},
                                                  {"n>y.1 sa1", 1},
                                                  {"p sa0", 1},
                                                  {"p sa1", 2},
                                                  {"y sa0", 1},
                                                  {"y sa1", 0}}));

  // The consensus term t3 = b c is redundant: t3 stuck at 0 changes no output.
  const Tcase redundant(
      "INPUT(a)\nINPUT(b)\nINPUT(c)\nOUTPUT(y)\n"
      "t1 = AND(a, b)\nna = NOT(a)\nt2 = AND(na, c)\nt3 = AND(b, c)\ny = OR(t1, t2, t3)\n",
      TnetFormat::bench, all);
  auto found = redundant.bySite(bothAgree(redundant));
  EXPECT_EQ(found["t3 sa0"], 0u);
  // Position k + 1 holds k = a + 2b + 4c, as a testbench's counter over a, b, c.
  EXPECT_EQ(found["t3 sa1"], 1u);  // a b c = 000
  EXPECT_EQ(found["t1 sa0"], 4u);  // 110: only t1 holds y
  EXPECT_EQ(found["na sa0"], 5u);  // 001

  // A net read twice by one gate: one branch stuck at 1 leaves AND(a, a) as a.
  const Tcase twice("INPUT(a)\nOUTPUT(y)\ny = AND(a, a)\n", TnetFormat::bench, all);
  found = twice.bySite(bothAgree(twice));
  EXPECT_EQ(found["a>y.1 sa1"], 0u);
  EXPECT_EQ(found["a>y.2 sa0"], 2u);
  EXPECT_EQ(found["a sa1"], 1u);

  // A primary output that feeds a gate: its branches are seen apart.
  const Tcase feeds("INPUT(a)\nINPUT(b)\nOUTPUT(d)\nOUTPUT(y)\nd = AND(a, b)\ny = NOT(d)\n",
                    TnetFormat::bench, all);
  found = feeds.bySite(bothAgree(feeds));
  EXPECT_EQ(found["d>OUTPUT sa1"], 1u);
  EXPECT_EQ(found["d>OUTPUT sa0"], 4u);
  EXPECT_EQ(found["d>y.1 sa0"], 4u);
  EXPECT_EQ(found["y sa1"], 4u);

  // The scan view: a flip-flop's input is watched and its output driven.
  const Tcase scanned("INPUT(a)\nOUTPUT(y)\nq = DFF(n)\nn = NOT(a)\ny = AND(a, q)\n",
                      TnetFormat::bench, all, true);
  found = scanned.bySite(bothAgree(scanned));
  EXPECT_EQ(found["n sa1"], 2u);  // a q = 10, k = a + 2q = 1
  EXPECT_EQ(found["q sa1"], 2u);
  EXPECT_EQ(found["a>n.1 sa1"], 1u);  // 00: only the flip-flop's input shows it
}

void put(std::string& text, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) text.append(piece);
}

std::string numbered(std::string_view prefix, int number) {
  std::string name(prefix);
  name += std::to_string(number);
  return name;
}

// A random netlist: gates of every kind and fan-in read earlier nets, some twice; outputs are
// drawn from all nets, so that some also feed gates; with scan, flip-flops close some loops.
std::string randomBench(std::mt19937_64& rng, int inputs, int gates, bool flipFlops) {
  static const char* kinds[] = {"AND", "NAND", "OR", "NOR", "XOR", "XNOR", "NOT", "BUFF"};
  std::string text;
  std::vector<std::string> nets;
  for (int i = 0; i < inputs; ++i) {
    nets.push_back(numbered("i", i));
    put(text, {"INPUT(", nets.back(), ")\n"});
  }
  const int flops = flipFlops ? 6 : 0;
  for (int f = 0; f < flops; ++f) nets.push_back(numbered("q", f));
  for (int g = 0; g < gates; ++g) {
    const char* kind = kinds[rng() % 8];
    const int fanIn = std::string_view(kind) == "NOT" || std::string_view(kind) == "BUFF"
                          ? 1
                          : 1 + static_cast<int>(rng() % 4);
    std::string line;
    put(line, {numbered("g", g), " = ", kind, "("});
    for (int k = 0; k < fanIn; ++k) {
      // Mostly recent nets, so that the netlist is deep as well as wide.
      const std::size_t back = std::min<std::size_t>(nets.size(), 1 + rng() % 24);
      const std::size_t pick = rng() % 4 ? nets.size() - back : rng() % nets.size();
      put(line, {k ? ", " : "", nets[pick]});
    }
    put(text, {line, ")\n"});
    nets.push_back(numbered("g", g));
  }
  for (int o = 0; o < 40; ++o)
    put(text, {"OUTPUT(", nets[inputs + rng() % (nets.size() - inputs)], ")\n"});
  for (int f = 0; f < flops; ++f)
    put(text, {numbered("q", f), " = DFF(", numbered("g", static_cast<int>(rng() % gates)), ")\n"});
  return text;
}

// The same with covers: gate-shaped ones (which collapse) and random rows (which do not).
std::string randomBlif(std::mt19937_64& rng, int inputs, int gates) {
  static const std::vector<std::pair<int, std::vector<std::string>>> shaped = {
      {2, {"11 1"}},  {2, {"1- 1", "-1 1"}}, {2, {"11 0"}},
      {3, {"000 0"}}, {1, {"0 1"}},          {3, {"0-- 0", "-0- 0", "--0 0"}}};
  std::string text = ".model r\n.inputs";
  std::vector<std::string> nets;
  for (int i = 0; i < inputs; ++i) {
    nets.push_back(numbered("i", i));
    put(text, {" ", nets.back()});
  }
  text += "\n.outputs";
  for (int o = 0; o < 40; ++o) put(text, {" ", numbered("g", static_cast<int>(rng() % gates))});
  text += "\n";
  for (int g = 0; g < gates; ++g) {
    const bool random = rng() % 3 == 0;
    const auto& shape = shaped[rng() % shaped.size()];
    const int fanIn = random ? 1 + static_cast<int>(rng() % 4) : shape.first;
    text += ".names";
    for (int k = 0; k < fanIn; ++k)
      put(text, {" ", nets[nets.size() - std::min<std::size_t>(nets.size(), 1 + rng() % 16)]});
    put(text, {" ", numbered("g", g), "\n"});
    if (random) {
      const char value = rng() % 2 ? '1' : '0';
      for (int r = static_cast<int>(rng() % 4); r > 0; --r) {
        for (int k = 0; k < fanIn; ++k) text += "01-"[rng() % 3];
        put(text, {" ", std::string_view(&value, 1), "\n"});
      }
    } else {
      for (const std::string& row : shape.second) put(text, {row, "\n"});
    }
    nets.push_back(numbered("g", g));
  }
  put(text, {".end\n"});
  return text;
}

TEST(FaultSimulation, FastPathMatchesTheReferenceOnRandomNetlists) {
  std::mt19937_64 rng(21);
  std::uint64_t detected = 0, late = 0, total = 0;
  for (int round = 0; round < 6; ++round) {
    const Tstimulus vectors{Tstimulus::Tkind::random, 150 + rng() % 200, rng()};
    const std::string text =
        round % 3 == 2 ? randomBlif(rng, 16, 300) : randomBench(rng, 16, 300, round % 3 == 1);
    const Tcase c(text, round % 3 == 2 ? TnetFormat::blif : TnetFormat::bench, vectors,
                  round % 3 == 1);
    for (std::uint64_t found : bothAgree(c)) {
      detected += found != 0;
      late += found > 64;
      ++total;
    }
  }
  // The cases reach both ends: undetected faults, and faults found past the first word.
  EXPECT_GT(detected, total / 3);
  EXPECT_LT(detected, total);
  EXPECT_GT(late, 0u);
}

TEST(FaultSimulation, HostileShapes) {
  // A chain as deep as it is long, written backwards, of gates that do not collapse; a gate of
  // huge fan-in; a netlist without outputs; a stimulus without positions.
  std::string chain = "INPUT(a)\nINPUT(b)\nOUTPUT(g999)\n";
  for (int g = 999; g > 0; --g)
    put(chain, {numbered("g", g), " = XOR(", numbered("g", g - 1), ", b)\n"});
  chain += "g0 = NOT(a)\n";
  const Tcase deep(chain, TnetFormat::bench, Tstimulus{});
  const Tdetections found = bothAgree(deep);
  EXPECT_EQ(std::count(found.begin(), found.end(), 0), 0);

  std::string inputs, gate = "OUTPUT(y)\ny = AND(";
  for (int i = 0; i < 5000; ++i) {
    put(inputs, {"INPUT(", numbered("i", i), ")\n"});
    put(gate, {i ? ", " : "", numbered("i", i)});
  }
  put(inputs, {gate, ")\n"});
  const Tcase fanIn(inputs, TnetFormat::bench, {Tstimulus::Tkind::random, 100, 5});
  auto bySite = fanIn.bySite(simulateFaults(fanIn.job(), {.threads = 3}));
  EXPECT_EQ(bySite["y sa1"], 1u);
  EXPECT_EQ(bySite["y sa0"], 0u);
  EXPECT_EQ(bySite["i7 sa1"], 0u);

  const Tcase silent("INPUT(a)\nb = NOT(a)\n", TnetFormat::bench, Tstimulus{});
  EXPECT_EQ(bothAgree(silent), Tdetections(4, 0));
  Tcase empty("INPUT(a)\nOUTPUT(b)\nb = NOT(a)\n", TnetFormat::bench, Tstimulus{});
  empty.positions = 0;
  EXPECT_EQ(bothAgree(empty), Tdetections(4, 0));
}

}  // namespace
