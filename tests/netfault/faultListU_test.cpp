// The fault list: its lines in order with their sites, and the collapsing by equivalence.
#include "faultListU.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netReadersU.h"

namespace {

Tnetlist netlistOf(const std::string& text, TnetFormat format, bool scan = false) {
  return readNetlist({text.begin(), text.end()}, format, {.scan = scan});
}

// Every fault as "SITE sa0" or "SITE sa1", with a "*" on those the collapsed list keeps.
std::vector<std::string> shown(const Tnetlist& netlist) {
  const TfaultList faults = faultList(netlist);
  std::vector<std::string> lines;
  for (std::size_t fault = 0; fault < faults.faultCount(); ++fault)
    lines.push_back(siteName(netlist, faults.lines[lineOfFault(fault)]) +
                    (stuckValue(fault) ? " sa1" : " sa0") +
                    (faults.staysCollapsed(fault) ? "*" : ""));
  return lines;
}

std::size_t collapsedCount(const Tnetlist& netlist) {
  const TfaultList faults = faultList(netlist);
  std::size_t kept = 0;
  for (std::size_t fault = 0; fault < faults.faultCount(); ++fault)
    kept += faults.staysCollapsed(fault);
  return kept;
}

TEST(FaultList, ListsStemsThenBranchesWithTheirSites) {
  // d is an output that feeds a gate, a feeds one gate twice, q is a flip-flop's output whose
  // input y is an output too.
  const std::string bench =
      "INPUT(a)\nINPUT(b)\nOUTPUT(d)\nOUTPUT(y)\n"
      "d = AND(a, b)\n"
      "e = XOR(a, a)\n"
      "y = OR(d, e, q)\n"
      "q = DFF(y)\n";
  EXPECT_EQ(
      shown(netlistOf(bench, TnetFormat::bench, true)),
      (std::vector<std::string>{
          "a sa0*",     "a sa1*",     "a>d.1 sa0",  "a>d.1 sa1*", "a>e.1 sa0*",    "a>e.1 sa1*",
          "a>e.2 sa0*", "a>e.2 sa1*", "b sa0",      "b sa1*",     "q sa0*",        "q sa1",
          "d sa0*",     "d sa1*",     "d>y.1 sa0*", "d>y.1 sa1",  "d>OUTPUT sa0*", "d>OUTPUT sa1*",
          "e sa0*",     "e sa1",      "y sa0*",     "y sa1*",     "y>OUTPUT sa0*", "y>OUTPUT sa1*",
          "y>q.1 sa0*", "y>q.1 sa1*",
      }));
}

TEST(FaultList, CollapsesByTheGatesRules) {
  // Worked by hand. c17: 17 lines, each of the 6 NANDs folds its 2 inputs' sa0 into its
  // output's sa1. The chain: the BUF and both NOTs fold both faults of their fanout-free inputs,
  // the NOR folds the sa1 of its inputs (one of them a branch of b), and the branch b>y.1 of the
  // XOR folds nothing.
  const std::string c17 =
      "INPUT(1)\nINPUT(2)\nINPUT(3)\nINPUT(6)\nINPUT(7)\nOUTPUT(22)\nOUTPUT(23)\n"
      "10 = NAND(1, 3)\n11 = NAND(3, 6)\n16 = NAND(2, 11)\n19 = NAND(11, 7)\n"
      "22 = NAND(10, 16)\n23 = NAND(16, 19)\n";
  const std::string chain =
      "INPUT(a)\nINPUT(b)\nOUTPUT(y)\n"
      "n = NOT(a)\nm = BUFF(n)\nk = NOR(m, b)\nj = NOT(k)\ny = XOR(b, j)\n";
  // The same gates as covers, and covers that are none of the gates.
  const std::string covers =
      ".inputs a b c\n.outputs y z w\n"
      ".names a b n\n11 1\n"        // AND: a, b sa0 -> n sa0
      ".names n c m\n1- 0\n-1 0\n"  // NOR as an off-set: n, c sa1 -> m sa0
      ".names m y\n0 1\n"           // NOT: m's both
      ".names a b z\n10 1\n01 1\n"  // XOR: none
      ".names c c w\n11 1\n"        // over one net twice: none
      ".end\n";
  const struct {
    std::string text;
    TnetFormat format;
    std::size_t faults, collapsed;
  } cases[] = {
      {c17, TnetFormat::bench, 34, 22},
      // Lines: a, b, b>k.2, b>y.1, n, m, k, j, y.
      {chain, TnetFormat::bench, 18, 18 - 2 - 2 - 2 - 2},
      // Lines: a, a>n.1, a>z.1, b, b>n.2, b>z.2, c, c>m.2, c>w.1, c>w.2, n, m, y, z, w.
      {covers, TnetFormat::blif, 30, 30 - 2 - 2 - 2},
  };
  for (const auto& c : cases) {
    const Tnetlist netlist = netlistOf(c.text, c.format);
    EXPECT_EQ(faultList(netlist).faultCount(), c.faults) << c.text;
    EXPECT_EQ(collapsedCount(netlist), c.collapsed) << c.text;
  }
}

TEST(FaultList, ARepresentativeIsTheEndOfItsChain) {
  // a sa0 folds into n sa1 (NOT), which folds into m sa1 (OR), so both stand for y's.
  const Tnetlist netlist =
      netlistOf("INPUT(a)\nINPUT(b)\nOUTPUT(m)\nn = NOT(a)\nm = OR(n, b)\n", TnetFormat::bench);
  const TfaultList faults = faultList(netlist);
  // Lines: a 0, b 1, n 2, m 3.
  EXPECT_EQ(faults.representative[0], 2 * 3 + 1);  // a sa0 is m sa1
  EXPECT_EQ(faults.representative[1], 2 * 2 + 0);  // a sa1 is n sa0, which stays
  EXPECT_EQ(faults.representative[2 * 2 + 1], 2 * 3 + 1);
}

TEST(FaultList, SitesShowHostileNamesEscaped) {
  EXPECT_EQ(escapedName("a>b\tc\\d\x7f\xff"), "a\\x3Eb\\x09c\\x5Cd\\x7F\\xFF");
  const Tnetlist netlist =
      netlistOf(".inputs a>1\n.outputs y.2\n.names a>1 a>1 y.2\n11 1\n", TnetFormat::blif);
  EXPECT_EQ(shown(netlist)[2], "a\\x3E1>y.2.1 sa0*");
}

}  // namespace
