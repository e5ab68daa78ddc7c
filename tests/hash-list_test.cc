#include "pelto-decoder/csrc/hash-list.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <stdexcept>
#include <vector>

#include "tests/alloc-cap.h"

namespace pelto_decoder {
namespace {

using List = HashList<int, int>;

std::map<int, int> Contents(const List::Elem *e) {
  std::map<int, int> out;
  for (; e != nullptr; e = e->tail) out[e->key] = e->val;
  return out;
}

TEST(HashListTest, InsertFindAndClear) {
  List list;
  list.SetSize(7);
  // Keys that share buckets (7 apart) and keys that do not.
  for (int key : {3, 10, 17, 4, 0, 11}) {
    List::Elem *e = list.Insert(key, key * 100);
    EXPECT_EQ(e->key, key);
    EXPECT_EQ(e->val, key * 100);
  }
  // Inserting an existing key returns the element with its old value.
  EXPECT_EQ(list.Insert(10, -1)->val, 1000);
  EXPECT_EQ(list.Find(17)->val, 1700);
  EXPECT_EQ(list.Find(24), nullptr);
  EXPECT_EQ(Contents(list.GetList()),
            (std::map<int, int>{{0, 0}, {3, 300}, {4, 400}, {10, 1000}, {11, 1100}, {17, 1700}}));

  // Keys of one bucket are contiguous in the list.
  std::vector<int> order;
  for (const List::Elem *e = list.GetList(); e != nullptr; e = e->tail) order.push_back(e->key % 7);
  for (size_t i = 1; i + 1 < order.size(); ++i) {
    if (order[i] != order[i - 1]) {
      for (size_t j = i + 1; j < order.size(); ++j) EXPECT_NE(order[j], order[i - 1]);
    }
  }

  List::Elem *taken = list.Clear();
  EXPECT_EQ(list.GetList(), nullptr);
  EXPECT_EQ(list.Find(3), nullptr);
  EXPECT_EQ(Contents(taken).size(), 6u);
  for (List::Elem *e = taken, *next; e != nullptr; e = next) {
    next = e->tail;
    list.Delete(e);
  }
  // Growing is allowed once the hash is empty; elements are recycled.
  list.SetSize(5000);
  for (int key = 0; key < 3000; ++key) list.Insert(key, key);
  EXPECT_EQ(Contents(list.GetList()).size(), 3000u);
  for (List::Elem *e = list.Clear(), *next; e != nullptr; e = next) {
    next = e->tail;
    list.Delete(e);
  }
}

TEST(HashListTest, SetSizeWhileNotEmptyFails) {
  List list;
  List::Elem *e = list.Insert(1, 1);
  try {
    list.SetSize(10);
    FAIL() << "no exception";
  } catch (const std::runtime_error &err) {
    EXPECT_NE(std::string(err.what()).find(
                  "x: list_head_ == nullptr && bucket_list_tail_ == static_cast<size_t>(-1)"),
              std::string::npos)
        << err.what();
  }
  list.Clear();
  list.Delete(e);
}

// An allocation that fails while the list grows leaves it as it was: the
// old hash size stays in force, and no block is lost or half counted.
TEST(HashListTest, FailedGrowthChangesNothing) {
  List list;
  list.SetSize(7);
  {
    tovana::test::ScopedAllocationCap cap(1000);
    EXPECT_THROW(list.SetSize(100000), std::bad_alloc);
  }
  EXPECT_EQ(list.Size(), 7u);

  size_t num_allocations = 0;
  {
    List counted;
    tovana::test::ScopedAllocationFault count;
    counted.Insert(1, 1);
    num_allocations = count.Count();
    counted.Delete(counted.Clear());
  }
  ASSERT_GT(num_allocations, 0u);
  for (size_t n = 1; n <= num_allocations; ++n) {
    SCOPED_TRACE(n);
    List fresh;
    {
      tovana::test::ScopedAllocationFault fault(n);
      EXPECT_THROW(fresh.Insert(1, 1), std::bad_alloc);
    }
    EXPECT_EQ(fresh.NumInUse(), 0u);
    EXPECT_EQ(fresh.GetList(), nullptr);
    for (int key = 0; key < 20; ++key) fresh.Insert(key, key);
    EXPECT_EQ(Contents(fresh.GetList()).size(), 20u);
    EXPECT_EQ(fresh.NumInUse(), 20u);
    for (List::Elem *e = fresh.Clear(), *next; e != nullptr; e = next) {
      next = e->tail;
      fresh.Delete(e);
    }
  }
}

}  // namespace
}  // namespace pelto_decoder
