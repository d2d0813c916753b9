#include "flatTableU.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

// Two kinds of slot: one whose empty state is zero bytes, which a large table leaves as the
// system's fresh pages give it, and one whose empty state is not, which the table must write.
struct TzeroSlot {
  std::uint64_t key = 0;
  bool empty() const { return key == 0; }
  std::uint64_t hash() const { return key * 0x9E3779B97F4A7C15; }
};
struct TmarkedSlot {
  std::uint32_t key = UINT32_MAX, spare = 0;
  bool empty() const { return key == UINT32_MAX; }
  std::uint64_t hash() const { return std::uint64_t{key} * 0x9E3779B97F4A7C15; }
};

// One whose every key starts its probes at the table's last slot, so that they wrap around to the
// first: a table need not be a power of two in size.
struct TlastSlot {
  std::uint32_t key = UINT32_MAX;
  bool empty() const { return key == UINT32_MAX; }
  std::uint64_t hash() const { return UINT32_MAX; }
};

// Fills a table sized for `expected` keys with `keys` of them, then looks up each and some never
// put; a probe that runs past every slot (no empty one) throws instead of looping, which
// findExistingWhere lets it see, since it asks about every full slot. With `pool`, its slots are
// faulted in ahead on the pool's threads first.
template <class Slot>
void expectFindsWhatWasPut(std::size_t expected, std::uint32_t keys, TthreadPool* pool = nullptr) {
  TflatTable<Slot> table(expected);
  if (pool) table.faultIn(*pool, pool->size());
  const auto lookUp = [&](std::uint32_t key) {
    std::size_t probes = 0;
    return table.findExistingWhere(Slot{key}.hash(), [&](const Slot& s) {
      if (++probes > 1000) throw std::runtime_error("no empty slot where one must be");
      return s.key == key;
    });
  };
  for (std::uint32_t key = 1; key <= keys; ++key) {
    ASSERT_EQ(lookUp(key), nullptr) << key;
    table.reserveFor(1);  // past `expected`, the table grows and places its slots anew
    Slot& slot = table.find(Slot{key}.hash(), [&](const Slot& s) { return s.key == key; });
    ASSERT_TRUE(slot.empty());
    slot.key = key;
    table.added();
  }
  for (std::uint32_t key = 1; key <= keys; ++key) ASSERT_NE(lookUp(key), nullptr) << key;
  for (std::uint32_t key = keys + 1; key <= keys + 100; ++key) EXPECT_EQ(lookUp(key), nullptr);
  EXPECT_EQ(table.size(), keys);
}

TEST(FlatTable, EverySizeAndKindOfSlotStartsEmpty) {
  constexpr std::size_t large = std::size_t{1} << 20;  // slots of megabytes: from fresh pages
  expectFindsWhatWasPut<TzeroSlot>(0, 5000);
  expectFindsWhatWasPut<TmarkedSlot>(0, 5000);
  expectFindsWhatWasPut<TzeroSlot>(large, 3000);
  expectFindsWhatWasPut<TmarkedSlot>(large, 3000);
  TthreadPool pool(3);
  expectFindsWhatWasPut<TzeroSlot>(large, 3000, &pool);
  expectFindsWhatWasPut<TmarkedSlot>(large, 3000, &pool);
  expectFindsWhatWasPut<TlastSlot>(700, 700);  // sized once, filled to what it was sized for
  expectFindsWhatWasPut<TlastSlot>(0, 700);
}

}  // namespace
