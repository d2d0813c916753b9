/*
 * Checks how nets get the short names that definitions use: which names may stay, how the made-up
 * ones are counted, and how both combine over a whole netlist. The first two tests call the naming
 * functions directly; the last reads a .bench text and looks names up by net number.
 */
#include "netNamesU.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "netReadersU.h"

namespace {

TEST(KeepsOwnName, OnlyNamesADefinitionHoldsWhole) {
  for (const char* name : {"a", "a[0]", "N22", "1", "$true", "x.y_z", "~!@$%", "and", "NOT", "ORx"})
    EXPECT_TRUE(keepsOwnName(name)) << name;
  // sum[0] fails by length, having six characters where five still pass. An @ is refused at the
  // front only, as ~!@$% above shows.
  for (const char* name : {"", "sum[0]", "AND", "OR", "a=b", "f(x)", "(", ")", "a b", "a\tb",
                           "\x7F", "\xC3\x84", "NOT(", "@", "@q"})
    EXPECT_FALSE(keepsOwnName(name)) << name;
}

// The first character is one of 52 letters, later ones one of 62 in the order digits, capitals,
// small letters. So 113 is 52 + 0 * 62 + 61, which gives Az.
TEST(MadeUpName, CountsShortestFirstWithALetterInFront) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "A"},
      {25, "Z"},
      {26, "a"},
      {51, "z"},
      {52, "A0"},
      {61, "A9"},
      {62, "AA"},
      {113, "Az"},
      {114, "B0"},
      {52 + 52 * 62 - 1, "zz"},
      {52 + 52 * 62, "A00"},
      {madeUpNameCount - 1, "zzzzz"},
  };
  for (const auto& [index, name] : cases) EXPECT_EQ(madeUpName(index).view(), name) << index;
}

TEST(ShortNames, AreUniqueShortAndNeverAnOperator) {
  // 6000 long names run the made-up names past OR and AND; the kept names B, A1 and zz are passed
  // over, and so are the names that a later net keeps.
  std::string bench = "INPUT(B)\nINPUT(OR)\nINPUT(AND)\n";
  // AND would be made-up name 4715, so 6000 nets get beyond it.
  for (int i = 0; i < 6000; ++i) bench += "INPUT(long_input_" + std::to_string(i) + ")\n";
  bench += "x = AND(B)\nA1 = OR(x)\nzz = NOT(x)\n";
  Tnetlist netlist = readBench({bench.begin(), bench.end()});
  TnetNames names = shortNames(netlist);
  std::set<std::string> seen;
  for (TnetId net = 0; net < netlist.names.size(); ++net) {
    std::string given(names.byNet[net].view());
    EXPECT_TRUE(keepsOwnName(given)) << given;
    EXPECT_TRUE(seen.insert(given).second) << given << " given twice";
  }
  auto nameOf = [&](std::string_view original) {
    for (TnetId net = 0; net < netlist.names.size(); ++net)
      if (netlist.names[net] == original) return std::string(names.byNet[net].view());
    return std::string();
  };
  EXPECT_EQ(nameOf("B"), "B");
  EXPECT_EQ(nameOf("OR"), "A");
  // B is taken by the net that keeps it, so the second made-up name is C.
  EXPECT_EQ(nameOf("AND"), "C");
  EXPECT_EQ(nameOf("long_input_0"), "D");
  EXPECT_EQ(nameOf("A1"), "A1");
  EXPECT_EQ(nameOf("zz"), "zz");
  EXPECT_FALSE(names.constantSource);
}

}  // namespace
