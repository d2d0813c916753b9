#include "compactTreesU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testFiles.h"

namespace {

using namespace std::string_literals;

// Whether two trees have the same shape, operators and leaf names from their roots down, walked
// with a stack so that deep trees fit.
bool sameTree(const Ttree& a, const Ttree& b) {
  std::vector<std::pair<TnodeId, TnodeId>> walk{{a.root, b.root}};
  while (!walk.empty()) {
    auto [x, y] = walk.back();
    walk.pop_back();
    if ((x == noNode) != (y == noNode)) return false;
    if (x == noNode) continue;
    const TtreeNode &m = a[x], &n = b[y];
    if (m.isLeaf != n.isLeaf) return false;
    if (m.isLeaf) {
      if (leafName(m) != leafName(n)) return false;
      continue;
    }
    if (m.op != n.op) return false;
    walk.push_back({m.left, n.left});
    walk.push_back({m.right, n.right});
  }
  return true;
}

Ttree parsed(const std::string& line) {
  std::string_view reason;
  std::optional<Ttree> tree = parseDefinitionLine(line, reason);
  EXPECT_TRUE(tree) << line;
  return tree ? std::move(*tree) : Ttree{};
}

// Trees of every operator, long names cut to 5 bytes, bytes of every value, and a tree large and
// deep enough to be kept whole come back as they went in, each small one in the room of the one
// before it.
TEST(CompactTrees, RebuildsEveryTreeAsParsed) {
  const std::string deep = std::string("X=") + [] {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += i % 2 ? "( " : "NOT( ";
    text += "A";
    for (int i = 0; i < 200000; ++i) text += " )";
    return text;
  }();
  const std::vector<std::string> lines = {
      "X=A",
      "X=A AND B OR NOT( C ) AND D",
      "X=( A OR B ) AND NOT( NOT( C OR D ) )",
      "LONGNAME=ABCDEFG OR B",
      "\xff\x00Z=\x80 AND \x01\x02\x03\x04\x05"s,
      "X=A OR B OR C OR D AND E AND F",
      deep,
  };
  TcompactTrees compact;
  std::vector<Ttree> trees;
  for (const std::string& line : lines) {
    trees.push_back(parsed(line));
    compact.add(Ttree(trees.back()));
  }
  ASSERT_EQ(compact.size(), lines.size());
  Ttree room;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Ttree& got = compact.tree(i, room);
    EXPECT_TRUE(sameTree(got, trees[i])) << lines[i].substr(0, 60);
    ASSERT_NE(definitionTarget(got), nullptr);
    EXPECT_EQ(leafName(*definitionTarget(got)), leafName(*definitionTarget(trees[i])));
    // The outline tells the same without the tree, and the count of its nodes near enough to
    // size batches by.
    const TcompactTrees::Toutline outline = compact.outline(i);
    EXPECT_GE(outline.nodes * 5 / 2, got.nodes.size());
    EXPECT_LE(outline.nodes, got.nodes.size() * 5 / 2);
    ASSERT_TRUE(outline.hasTarget);
    EXPECT_EQ(outline.target, leafName(*definitionTarget(trees[i])));
  }
}

// Short lines come from the parser as postfix bytes and are stored as they come: the same bytes,
// tree by tree, as their nodes give, on one thread and on three, and in room reserved far short of
// what they take, which grows as batches end. A line with enough nodes to be kept whole is kept
// whole however it came.
TEST(CompactTrees, ShortLinesStoreWhatTheirNodesWould) {
  std::string large = "K=A";
  for (int i = 0; i < 700; ++i) large += i % 3 ? " AND B" : " OR NOT( C )";
  const std::vector<std::string> lines = {"X=A",
                                          "Y=NOT( X ) OR C AND D",
                                          "A AND B",
                                          "Z=( A ] AND NOT( NOT( B OR LONGNAME ) )",
                                          "\xff\x00Z=\x80 AND \x01\x02"s,
                                          "NOT( Q )",
                                          "( A ) OR B",
                                          large};
  std::string file;
  TcompactTrees nodes;
  for (int i = 0; i < 5000; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i * 7 % lines.size())];
    file += line + "\r\n";
    nodes.add(parsed(line));
  }
  for (unsigned threads : {1u, 3u, 4u}) {
    TcompactTrees shortOnes;
    shortOnes.takePostfixFrom(SIZE_MAX, std::size_t{1} << 20);
    if (threads == 4) shortOnes.reserve(file.size() / 8, 100);
    TtextReader reader(memFileWith(file));
    TmemFile warningFile;
    TtextWriter warnings(warningFile.fd(), false);
    TthreadPool pool(threads);
    readDefinitions(reader, "DFile.TXT", shortOnes, warnings, pool, threads);
    ASSERT_EQ(shortOnes.size(), nodes.size());
    Ttree room, other;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      ASSERT_EQ(shortOnes.isStored(i), nodes.isStored(i)) << i;
      if (nodes.isStored(i)) {
        const auto got = shortOnes.postfix(i), want = nodes.postfix(i);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << i;
      } else {
        ASSERT_TRUE(sameTree(shortOnes.tree(i, room), nodes.tree(i, other))) << i;
      }
      ASSERT_FALSE(shortOnes.cameAsPostfix(i));
    }
  }
}

// Trees let go of, in a block of pages large enough to be given back, take none of the cells of
// the trees after them: each later tree still rebuilds as parsed, wherever its page boundary falls.
TEST(CompactTrees, LettingGoKeepsTheTreesAfter) {
  const std::vector<std::string> lines = {"X=A AND B", "Y=NOT( X ) OR C AND D", "Z=E",
                                          "W=( X OR Y ) AND NOT( Z OR A )"};
  TcompactTrees compact;
  std::vector<std::size_t> kinds;
  for (std::size_t i = 0; compact.size() < 400000; ++i) {
    kinds.push_back(i * 7 % lines.size());
    compact.add(parsed(lines[kinds.back()]));
  }
  compact.add(parsed(std::string("K=") + [] {  // kept whole, and let go of too
    std::string text = "A";
    for (int i = 0; i < 2000; ++i) text += " AND A";
    return text;
  }()));
  kinds.push_back(lines.size());
  Ttree room;
  for (std::size_t before : {std::size_t{1}, std::size_t{4097}, std::size_t{123457},
                             std::size_t{300001}, std::size_t{400000}}) {
    compact.letGoBefore(before);
    for (std::size_t i = before; i < std::min(compact.size(), before + 600); ++i) {
      if (kinds[i] == lines.size()) continue;
      ASSERT_TRUE(sameTree(compact.tree(i, room), parsed(lines[kinds[i]]))) << i;
    }
  }
  compact.letGoBefore(compact.size());
}

}  // namespace
