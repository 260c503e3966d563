/*
 * Pins down the defaults of the item records, the splitting of paths into names and lookup
 * candidates, and how the owning list grows, shrinks and checks its bounds. The list tests fill
 * records with distinct paths, so that a later look at a position tells which record stands there.
 */
#include "NuExplorer/ServerManager/ResourceObject.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ResourceObject, Defaults) {
  CResourceObject item;
  EXPECT_EQ(item.isUploaded, 1);
  EXPECT_EQ(item.canShareLink, 1);
  EXPECT_EQ(item.canMakeFileRequest, 1);
  EXPECT_EQ(item.isIdSet, 0);
  item.SetResourceID(u"K1");
  EXPECT_EQ(item.id, u"K1");
  EXPECT_EQ(item.isIdSet, 1);
}

// Both kinds of slash separate components and one at the end is ignored, so "\a\b\" and "\a/b"
// both give "b"; a path without a separator is its own name.
TEST(ResourceObject, FileName) {
  struct Case {
    const char16_t* path;
    const char16_t* name;
  } cases[] = {{u"\\a\\b\\", u"b"}, {u"\\", u""}, {u"a", u"a"}, {u"\\a/b", u"b"}, {u"", u""}, {u"\\My Drive", u"My Drive"}};
  for (const Case& c : cases) {
    CResourceObject item;
    item.path = c.path;
    EXPECT_EQ(item.GetFileName(), c.name) << CStringA(c.path).GetString();
  }
}

// A dot makes a name file-like just when it is in the last component with text after it. Hence
// "/a/name." and "/a.d/x" try the form with the trailing slash first, while "/a/b.txt/" tries the
// bare one.
TEST(ResourceObject, PathCandidates) {
  struct Case {
    const char16_t *path, *first, *second;
  } cases[] = {
      {u"/a/b.txt/", u"/a/b.txt", u"/a/b.txt/"}, {u"/a/dir", u"/a/dir/", u"/a/dir"},
      {u"/a/name.", u"/a/name./", u"/a/name."},  {u"/", u"/", u"/"},
      {u"", u"/", u"/"},                          {u"//", u"/", u"/"},
      {u"/a.d/x", u"/a.d/x/", u"/a.d/x"},
  };
  for (const Case& c : cases) {
    auto [first, second] = MakePathCandidates(c.path);
    EXPECT_EQ(first, c.first) << CStringA(c.path).GetString();
    EXPECT_EQ(second, c.second) << CStringA(c.path).GetString();
  }
}

TEST(ObjectList, AddClearAndBounds) {
  CResourceObjectList list;
  // Clearing a list that never held a block has to work and leave index null.
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.index, nullptr);
  CResourceObject* one = CResourceObjectList::AllocateBlock(1);
  one->path = u"\\a";
  list.Add(one, 1);
  EXPECT_EQ(list.GetCount(), 1);
  CResourceObject* two = CResourceObjectList::AllocateBlock(2);
  two[1].path = u"\\c";
  list.Add(two, 2);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list[0]->path, u"\\a");
  EXPECT_EQ(list[2]->path, u"\\c");
  EXPECT_THROW(list[3], std::out_of_range);
  // The index is signed, so a negative one must be rejected as well as one at or past the count.
  EXPECT_THROW(list[-1], std::out_of_range);
  try {
    list[3];
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "Out of Range");
  }
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  // A cleared list can be filled again.
  list.Add(CResourceObjectList::AllocateBlock(1), 1);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(ObjectList, ResetAndSetSize) {
  CResourceObjectList list;
  list.Reset(2);
  ASSERT_EQ(list.GetCount(), 2);
  list.GetAt(1)->path = u"\\old";
  list.Reset(0);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.index, nullptr);

  list.SetSize(5);
  ASSERT_EQ(list.GetCount(), 5);
  for (int i = 0; i < 5; ++i) list.GetAt(i)->path.Format(u"\\%d", i);
  // Shrinking keeps the first records; growing again adds new ones.
  list.SetSize(3);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_THROW(list.GetAt(3), std::out_of_range);
  EXPECT_EQ(list.GetAt(2)->path, u"\\2");
  // Growing from 3 to 5 appends a block of two fresh records, so positions 3 and 4 have empty
  // paths, not the "\3" and "\4" that were dropped.
  list.SetSize(5);
  ASSERT_EQ(list.GetCount(), 5);
  EXPECT_EQ(list.GetAt(0)->path, u"\\0");
  EXPECT_EQ(list.GetAt(3)->path, u"");
  EXPECT_EQ(list.GetAt(4)->path, u"");
  try {
    list.GetAt(list.GetCount());
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "Out of Range");
  }
  list.SetSize(-1);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(ItemRecords, Defaults) {
  SharedItemRecord shared;
  EXPECT_EQ(shared.kind, 0);
  EXPECT_EQ(shared.flags, 0);
  SharedFolderInfo folder;
  EXPECT_EQ(folder.bQuotaOk, 1);
  EXPECT_EQ(folder.tQuotaChecked, 0u);
  FavoriteInfo favorite;
  EXPECT_EQ(favorite.nKind, 0);
  CSparseNode hit;
  EXPECT_EQ(hit.kind, 0);
}
