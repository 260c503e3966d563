/*
 * Checks that an enumeration takes a snapshot of a folder's children and holds a reference on each
 * child until it is destroyed, also when snapshots overlap or the folder has no children.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/Enumeration.h"
#include "NuExplorer/FileManager/Node.h"
#include "Platform/MFC/ObList.h"

namespace {

using EnumerationTest = DriveTest;

TEST_F(EnumerationTest, HoldsEveryChildUntilItEndsAndOverlappingSnapshotsAddUp) {
  CNode folder(u"\\Docs", m_drive.get());
  CNode a(u"\\Docs\\a", m_drive.get()), b(u"\\Docs\\b", m_drive.get());
  folder.m_pList = new CObList;
  folder.m_pList->AddTail(&a);
  folder.m_pList->AddTail(&b);
  {
    CEnumeration first(&folder);
    ASSERT_EQ(first.m_nCount, 2);
    EXPECT_EQ(first.m_ppChildren[0], &a);
    EXPECT_EQ(first.m_ppChildren[1], &b);
    // Held by pointer so that it can end before the first one. The count of each child goes from 2
    // to 1 to 0.
    auto second = std::make_unique<CEnumeration>(&folder);
    EXPECT_EQ(a.m_EnumRefs.load(), 2);
    second.reset();
    EXPECT_EQ(a.m_EnumRefs.load(), 1);
    EXPECT_EQ(b.m_EnumRefs.load(), 1);
  }
  EXPECT_EQ(a.m_EnumRefs.load(), 0);
  EXPECT_EQ(b.m_EnumRefs.load(), 0);
  // The list only borrows the nodes, which are locals. Clearing the pointer keeps the folder's
  // destructor from meeting a freed list.
  delete folder.m_pList;
  folder.m_pList = nullptr;
}

TEST_F(EnumerationTest, AFolderWithoutChildrenTakesAnEmptySnapshot) {
  CNode folder(u"\\Empty", m_drive.get());
  {
    CEnumeration noList(&folder);
    EXPECT_EQ(noList.m_nCount, 0);
    EXPECT_EQ(noList.m_ppChildren, nullptr);
  }
  folder.m_pList = new CObList;
  {
    CEnumeration emptyList(&folder);
    EXPECT_EQ(emptyList.m_nCount, 0);
    EXPECT_EQ(emptyList.m_ppChildren, nullptr);
  }
  delete folder.m_pList;
  folder.m_pList = nullptr;
}

}  // namespace
