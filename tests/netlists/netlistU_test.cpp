/*
 * Checks the order in which dependencyOrder() puts the gates of a netlist, using .bench text read
 * by readBench(). Small cases compare the order as a line of output net names. Cyclic netlists
 * must throw a TnetlistError that names a net on the loop, and a very long chain shows that depth
 * alone does no harm.
 */
#include "netlistU.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netReadersU.h"

namespace {

Tnetlist benchNetlist(const std::string& text) {
  return readBench({text.begin(), text.end()});
}

// Names each gate by its output net, which is unique because the reader refuses a net driven
// twice.
std::string orderOf(const Tnetlist& netlist) {
  std::string text;
  for (TgateId gate : dependencyOrder(netlist))
    text.append(text.empty() ? "" : " ").append(netlist.names[netlist.gates[gate].output]);
  return text;
}

// In the third case z is second in the file but waits for y, which waits for q, while p needs only
// the input and stays first: p q y z. The last case reads y twice, and y must still be listed
// once.
TEST(DependencyOrder, PutsDriversFirstAndKeepsFileOrderOtherwise) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INPUT(a)\nx = NOT(a)\ny = NOT(x)\nz = AND(x, y)\n", "x y z"},
      {"INPUT(a)\nz = AND(x, y)\ny = NOT(x)\nx = NOT(a)\n", "x y z"},
      {"INPUT(a)\np = NOT(a)\nz = AND(y, p)\nq = NOT(a)\ny = BUF(q)\n", "p q y z"},
      {"INPUT(a)\nz = XOR(y, y, a)\ny = NOT(a)\n", "y z"},
  };
  for (const auto& [text, order] : cases) EXPECT_EQ(orderOf(benchNetlist(text)), order) << text;
}

TEST(DependencyOrder, NamesANetOnTheLoopAtItsDriversLine) {
  const std::vector<std::tuple<std::string, std::uint64_t, std::string>> cases = {
      {"INPUT(a)\nx = AND(a, x)\n", 2, "combinational loop through net 'x'"},
      {"INPUT(a)\nx = AND(a, z)\ny = NOT(x)\nz = NOT(y)\n", 2,
       "combinational loop through net 'x'"},
      // Reached from a gate that is not on the loop, which must not be named.
      {"INPUT(a)\nw = AND(a, y)\ny = NOT(z)\nz = NOT(y)\n", 3,
       "combinational loop through net 'y'"},
  };
  for (const auto& [text, line, message] : cases) {
    try {
      dependencyOrder(benchNetlist(text));
      // Marks a loop that went unnoticed, which would otherwise pass.
      ADD_FAILURE() << "no loop found in " << text;
    } catch (const TnetlistError& error) {
      EXPECT_EQ(error.line, line) << text;
      EXPECT_EQ(error.message, message) << text;
    }
  }
}

// A chain as deep as it is long, written backwards: a walk on the call stack would overflow it.
TEST(DependencyOrder, OrdersADeepChainWithoutRecursion) {
  const int depth = 300000;
  std::string text = "INPUT(g0)\n";
  for (int g = depth; g >= 1; --g) {
    text.append("g").append(std::to_string(g)).append(" = NOT(g");
    text.append(std::to_string(g - 1)).append(")\n");
  }
  Tnetlist netlist = benchNetlist(text);
  std::vector<TgateId> order = dependencyOrder(netlist);
  // Fatal on a mismatch, because the loop below indexes order up to depth - 1.
  ASSERT_EQ(order.size(), static_cast<std::size_t>(depth));
  for (int g = 0; g < depth; ++g) {
    std::string name = "g";
    name += std::to_string(g + 1);
    // Entry 0 must be g1, the last gate in the file. A fatal check stops at the first wrong entry
    // instead of reporting up to 300000 of them.
    ASSERT_EQ(netlist.names[netlist.gates[order[g]].output], name);
  }
  // The same chain closed into a loop at its far end.
  text.replace(text.find("NOT(g0)"), 7, std::string("NOT(g").append(std::to_string(depth)) + ")");
  // g1 now reads g300000, so every gate lies on the loop.
  EXPECT_THROW(dependencyOrder(benchNetlist(text)), TnetlistError);
}

}  // namespace
