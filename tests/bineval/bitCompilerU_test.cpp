#include "bitCompilerU.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Tcompiled {
  TcompileRoom room;  // first, so that it outlives a small program that lives in it
  std::vector<TinstrCode> codes;
  Tprogram program;
};

// Compiles `line` where only the inputs A and B exist, from its tree or from its postfix bytes.
Tcompiled compiled(std::string_view line, bool fromBytes = false) {
  TinputsBuilder builder(maxLeafName);
  builder.add({"A", {}});
  builder.add({"B", {}});
  TpackedInputs inputs = builder.take();
  Tenvironment environment(inputs);
  std::string_view reason;
  Tcompiled result;
  if (fromBytes) {
    TpostfixTree tree;
    if (!parseDefinitionLine(line, tree, reason)) return {};
    result.program = compilePostfix(tree.cells, environment, 0, result.room, false);
  } else {
    std::optional<Ttree> tree = parseDefinitionLine(line, reason);
    if (!tree) return {};
    result.program = compileDefinition(*tree, environment);
  }
  for (const Tinstruction& in : result.program.code) result.codes.push_back(in.code);
  return result;
}

// The code drawn above the compiler.
TEST(BitCompiler, EmitsTheDrawnCodeForAMissingName) {
  using enum TinstrCode;
  Tcompiled c = compiled("X=A AND ( Q OR NOT( B ) )");
  EXPECT_EQ(c.codes, (std::vector{load, reachAnd, missing, apply, reachDone, combine}));
  ASSERT_EQ(c.program.items.size(), 2u);
  const Titem& notB = c.program.items[c.program.code[3].firstItem];
  EXPECT_TRUE(notB.before);
  EXPECT_FALSE(notB.flip);
  EXPECT_TRUE(c.program.code[3].result);
  EXPECT_EQ(c.program.reports, std::vector<std::string>{"  ERROR: Q not found!\r\n"});
  EXPECT_EQ(c.program.valueDepth, 2u);
  EXPECT_EQ(c.program.reachDepth, 1u);
}

struct TshapeCase {
  const char* line;
  std::vector<TinstrCode> codes;
  std::size_t items, valueDepth;
  std::vector<TinstrCode> codesFromBytes = {};  // where they differ, at the same cost
};

// Without missing names the order is free: literals join chains, NOT costs nothing, the deeper
// side goes first, and a short chain merges into the row it is combined with. With a missing name
// on the right, the left stays first. Compiled from bytes, where the left goes first, short chains
// of literals are held back and merged in the same way.
TEST(BitCompiler, ShapesCodeByWhatIsObservable) {
  using enum TinstrCode;
  const TshapeCase cases[] = {
      {"X=NOT( NOT( A ) OR B )", {load}, 2, 1},
      {"X=A AND ( B OR NOT( A ) )", {load}, 3, 1},
      {"X=NOT( A OR B ) AND ( B OR A )", {load, merge}, 4, 1},
      {"X=( A AND B ) OR ( ( A OR B ) AND ( B OR A ) )", {load, merge, merge}, 6, 1},
      {"X=( A AND B AND NOT( A ) AND B AND A ) OR ( ( A OR B ) AND ( B OR A ) )",
       {load, merge, load, combine},
       9,
       2,
       {load, load, merge, combine}},
      {"X=A AND ( B OR Q )",
       {load, reachAnd, load, reachOr, missing, reachDone, combine, reachDone, combine},
       2,
       3},
  };
  for (const TshapeCase& c : cases) {
    const Tcompiled fromTree = compiled(c.line), fromBytes = compiled(c.line, true);
    EXPECT_EQ(fromTree.codes, c.codes) << c.line;
    EXPECT_EQ(fromBytes.codes, c.codesFromBytes.empty() ? c.codes : c.codesFromBytes) << c.line;
    for (const Tcompiled* got : {&fromTree, &fromBytes}) {
      EXPECT_EQ(got->program.items.size(), c.items) << c.line;
      EXPECT_EQ(got->program.valueDepth, c.valueDepth) << c.line;
    }
  }
}

// Each item reads the words of its own leaf's record, however many names the definition reads and
// however often: in the order of a chain of ANDs, compiled from nodes and, as compact items with a
// source a record, from bytes.
TEST(BitCompiler, EveryItemReadsItsLeafsRecord) {
  TinputsBuilder builder(maxLeafName);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back(std::string("I").append(std::to_string(i)));
    TpackedBits bits;
    bits.appendTruths(std::string(1 + i, '1'));
    builder.add({names.back(), std::move(bits), static_cast<Tposition>(1 + i)});
  }
  TpackedInputs inputs = builder.take();
  Tenvironment environment(inputs);
  std::vector<std::string> leaves;
  std::string line = "X=I0";
  for (int i = 0; i < 200; ++i) {
    leaves.push_back(names[static_cast<std::size_t>(i * 7 % 40)]);
    line.append(" AND ").append(leaves.back());
  }
  leaves.insert(leaves.begin(), "I0");
  std::string_view reason;
  std::optional<Ttree> tree = parseDefinitionLine(line, reason);
  ASSERT_TRUE(tree);
  TpostfixTree postfix;
  ASSERT_TRUE(parseDefinitionLine(line, postfix, reason));
  const auto wordsOf = [&](std::size_t leaf) {
    return environment.bits(static_cast<std::uint32_t>(environment.find(leaves[leaf]))).data();
  };
  const Tprogram wide = compileDefinition(*tree, environment);
  ASSERT_EQ(wide.items.size(), leaves.size());
  for (std::size_t i = 0; i < leaves.size(); ++i) EXPECT_EQ(wide.items[i].words, wordsOf(i)) << i;
  TcompileRoom room;
  const Tprogram compact = compilePostfix(postfix.cells, environment, 0, room, true);
  ASSERT_TRUE(compact.compact);
  const TcompactItems& items = *compact.compact;
  ASSERT_EQ(items.items.size(), leaves.size());
  EXPECT_EQ(items.sources.size(), names.size());
  for (std::size_t i = 0; i < leaves.size(); ++i)
    EXPECT_EQ(items.sources[items.items[i].source].words, wordsOf(i)) << i;
}

}  // namespace
