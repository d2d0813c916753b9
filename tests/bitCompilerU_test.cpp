/*
 * Compiles single definition lines and checks the instruction codes, the reports and the depths
 * recorded in the program. Both tests go through compiled(), which copies the codes out of the
 * instructions so that a whole sequence is compared in one expectation.
 */
#include "bitCompilerU.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Tcompiled {
  std::vector<TinstrCode> codes;
  Tprogram program;
};

// Compiles `line` where only the inputs A and B exist.
Tcompiled compiled(std::string_view line) {
  TpackedInputs inputs;
  inputs.records.push_back({"A", {}});
  inputs.records.push_back({"B", {}});
  Tenvironment environment(inputs);
  std::string_view reason;
  std::optional<Ttree> tree = parseDefinitionLine(line, reason);
  // A line that does not parse yields empty `codes`, which fails against the lists expected below
  // instead of dereferencing an empty optional.
  if (!tree) return {};
  Tcompiled result{{}, compileDefinition(*tree, environment)};
  for (const Tinstruction& in : result.program.code) result.codes.push_back(in.code);
  return result;
}

// The code drawn above the compiler.
TEST(BitCompiler, EmitsTheDrawnCodeForAMissingName) {
  using enum TinstrCode;
  Tcompiled c = compiled("X=A AND ( Q OR NOT( B ) )");
  EXPECT_EQ(c.codes, (std::vector{leaf, reachAnd, missing, orLeaf, andTop, reachDone}));
  // Index 3 is the orLeaf for B: its NOT sets a flag on the fused instruction and adds no negate
  // of its own.
  EXPECT_TRUE(c.program.code[3].negated);
  EXPECT_EQ(c.program.reports, std::vector<std::string>{"  ERROR: Q not found!\r\n"});
  EXPECT_EQ(c.program.valueDepth, 2u);
  EXPECT_EQ(c.program.reachDepth, 1u);
}

TEST(BitCompiler, FusesRightOperandLeavesAndTracksReachOnlyAroundMissingNames) {
  using enum TinstrCode;
  Tcompiled c = compiled("X=A AND NOT( B ) OR Q");
  EXPECT_EQ(c.codes, (std::vector{leaf, andLeaf, reachOr, missing, orTop, reachDone}));
  EXPECT_TRUE(c.program.code[1].negated);
  Tcompiled present = compiled("X=NOT( A OR B ) AND ( B OR A )");
  // The NOT covers a whole group here, so it does take a separate negate.
  EXPECT_EQ(present.codes, (std::vector{leaf, orLeaf, negate, leaf, orLeaf, andTop}));
  EXPECT_EQ(present.program.reachDepth, 0u);
}

}  // namespace
