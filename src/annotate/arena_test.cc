#include "annotate/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace lumora::annotate {

namespace {

TEST(Arena, HandsOutAlignedDisjointRoomAcrossBlocks) {
  Arena arena(1024);
  std::vector<std::pair<char*, size_t>> taken;
  // Small pieces of odd sizes and alignments fill several blocks; a piece
  // larger than a quarter block gets its own.
  size_t sizes[] = {1, 3, 8, 20, 100, 260, 7, 2000};
  size_t aligns[] = {1, 4, 8, 16};
  for (int i = 0; i < 200; ++i) {
    size_t size = sizes[i % 8], align = aligns[i % 4];
    char* at = static_cast<char*>(Allocate(&arena, size, align));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % align, 0u) << i;
    memset(at, i, size);
    taken.push_back({at, size});
  }
  for (size_t i = 0; i < taken.size(); ++i)
    for (size_t j = 0; j < taken[i].second; ++j) ASSERT_EQ(taken[i].first[j], char(i)) << i;
  EXPECT_GT(arena.blocks.size(), 10u);

  std::string_view copy = Copy(&arena, "river bank");
  EXPECT_EQ(copy, "river bank");
  EXPECT_TRUE(Copy(&arena, "").empty());
  Clear(&arena);
  EXPECT_TRUE(arena.blocks.empty());
  EXPECT_NE(Allocate(&arena, 10, 8), nullptr);
}

}  // namespace

}  // namespace lumora::annotate
