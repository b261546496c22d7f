#include "annotate/concurrent_string_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "annotate/string_table.h"

namespace lumora::annotate {

namespace {

using Table = ConcurrentStringTable<int>;

// Threads that add the same keys at once, each in its own order, keeping
// their entries in lists of their own; got[t][k]: what thread t was given
// for key k.
struct Race {
  std::vector<std::string> keys;
  std::vector<std::deque<Table::Entry>> entries;
  std::vector<std::vector<int*>> got;
  std::vector<size_t> refused;

  Race(Table* table, size_t key_count, int threads) : entries(threads), got(threads), refused(threads) {
    for (size_t k = 0; k < key_count; ++k) keys.push_back("w" + std::to_string(k * 7919 % 100003));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([this, table, t] {
        got[t].assign(keys.size(), nullptr);
        for (size_t i = 0; i < keys.size(); ++i) {
          size_t k = ((t % 2 ? keys.size() - 1 - i : i) + t * 997) % keys.size();
          uint64_t hash = HashText(keys[k]);
          if (int* found = table->Find(keys[k], hash)) {
            got[t][k] = found;
            continue;
          }
          if (!table->Reserve()) {
            ++refused[t];
            continue;
          }
          Table::Entry& entry = entries[t].emplace_back();
          entry.key = keys[k];
          entry.hash = hash;
          entry.value = int(k);
          Table::Entry* kept = table->Add(&entry);
          ASSERT_NE(kept, nullptr);
          got[t][k] = &kept->value;
        }
      });
    for (std::thread& w : workers) w.join();
  }
};

TEST(ConcurrentStringTableThreads, ThreadsAddingTheSameKeysShareOneEntryPerKey) {
  // Room to spare: a place held for a key that another thread adds first is
  // given back only after.
  Table table(6000);
  Race race(&table, 5000, 8);
  EXPECT_EQ(table.size(), 5000u);
  for (size_t k = 0; k < race.keys.size(); ++k) {
    int* value = table.Find(race.keys[k], HashText(race.keys[k]));
    ASSERT_NE(value, nullptr) << race.keys[k];
    EXPECT_EQ(*value, int(k));
    for (const auto& got : race.got) EXPECT_EQ(got[k], value) << race.keys[k];
  }
  EXPECT_EQ(table.Find("absent", HashText("absent")), nullptr);
}

TEST(ConcurrentStringTableThreads, AFullTableRefusesNewKeysAndKeepsTheOthers) {
  Table table(300);
  Race race(&table, 2000, 8);
  EXPECT_EQ(table.size(), 300u);
  size_t found = 0;
  for (size_t k = 0; k < race.keys.size(); ++k)
    if (int* value = table.Find(race.keys[k], HashText(race.keys[k]))) {
      ++found;
      EXPECT_EQ(*value, int(k));
    }
  EXPECT_EQ(found, 300u);
  for (size_t refused : race.refused) EXPECT_GT(refused, 0u);

  Table none(0);
  EXPECT_FALSE(none.Reserve());
  EXPECT_EQ(none.Find("a", HashText("a")), nullptr);
}

TEST(ConcurrentStringTable, KeysThatShareTheirHashAreToldApartByTheirText) {
  // Same hash, different keys: both are kept, each found under its own text.
  Table table(4);
  Table::Entry a{"one", 42, 1}, b{"two", 42, 2};
  ASSERT_TRUE(table.Reserve());
  EXPECT_EQ(table.Add(&a), &a);
  ASSERT_TRUE(table.Reserve());
  EXPECT_EQ(table.Add(&b), &b);
  EXPECT_EQ(*table.Find("one", 42), 1);
  EXPECT_EQ(*table.Find("two", 42), 2);
  EXPECT_EQ(table.Find("three", 42), nullptr);
  Table::Entry again{"two", 42, 3};
  ASSERT_TRUE(table.Reserve());
  EXPECT_EQ(table.Add(&again), &b);
  EXPECT_EQ(table.size(), 2u);
}

}  // namespace

}  // namespace lumora::annotate
