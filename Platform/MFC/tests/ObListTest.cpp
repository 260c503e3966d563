/*
 * Takes one CObList from empty to full and back to empty, checking order, positions and returned
 * pointers on the way. The items are locals and the list holds only pointers to them, so removing
 * an entry deletes no item. Values walks from the head and turns the list into a vector that can
 * be compared in one step.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/MFC/ObList.h"

namespace {

class Item : public CObject {
 public:
  explicit Item(int v) : value(v) {}
  int value;
};

std::vector<int> Values(const CObList& list) {
  std::vector<int> values;
  // GetNext returns the item at the position and then moves the position on; null after the last
  // item ends the loop.
  for (POSITION at = list.GetHeadPosition(); at;) values.push_back(static_cast<Item*>(list.GetNext(at))->value);
  return values;
}

TEST(ObList, AddFindRemoveKeepTheOrderBothWays) {
  Item a(1), b(2), c(3);
  CObList list(10);
  EXPECT_TRUE(list.IsEmpty());
  list.AddTail(&b);
  list.AddHead(&a);
  POSITION last = list.AddTail(&c);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.GetCount(), 3);

  POSITION middle = list.Find(&b);
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(list.Find(&a, middle), nullptr) << "searched only after the given position";
  list.RemoveAt(middle);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));
  POSITION back = list.GetTailPosition();
  // The position that AddTail returned still holds after another entry was removed.
  EXPECT_EQ(back, last);
  // GetPrev returns the current item, 3, and then steps back, so back names the item with 1 on the
  // next line.
  EXPECT_EQ(static_cast<Item*>(list.GetPrev(back))->value, 3);
  EXPECT_EQ(static_cast<Item*>(list.GetAt(back))->value, 1);

  EXPECT_EQ(list.RemoveHead(), &a);
  EXPECT_EQ(list.RemoveTail(), &c);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_THROW(list.GetHead(), std::logic_error);
}

}  // namespace
