/*
 * Checks that busBit splits a name at its last brackets, x[1][2] into x[1] and 2, and refuses
 * names without a plain decimal index there.
 */
#include "busNamesU.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(BusBit, TakesOnlyNamesThatSpellBackTheSame) {
  const std::vector<std::tuple<std::string, std::string, std::uint32_t>> bits = {
      {"a[0]", "a", 0},     {"sum[15]", "sum", 15}, {"x[1][2]", "x[1]", 2},
      {"u.q[3]", "u.q", 3}, {"[[7]", "[", 7},       {"a[2147483647]", "a", 2147483647},
  };
  for (const auto& [name, base, index] : bits) {
    std::optional<TbusBit> bit = busBit(name);
    ASSERT_TRUE(bit) << name;
    EXPECT_EQ(bit->base, base);
    EXPECT_EQ(bit->index, index);
  }
  // 2147483648 is one more than the largest index taken above, and [3] has no base.
  for (const char* name : {"a", "[3]", "a[]", "a[01]", "a[-1]", "a[+1]", "a[1 ]", "a[3]x", "a[0x1]",
                           "a[2147483648]", "a[99999999999]", "a3]"})
    EXPECT_FALSE(busBit(name)) << name;
}

}  // namespace
