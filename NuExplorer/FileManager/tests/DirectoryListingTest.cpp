// Listing folders through the drive's directory events over a
// TestServerManager: server calls, refresh records, names left out, masks
// and the emptiness answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/Enumeration.h"
#include "OrbCommon/PathText.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "TestDriveHost.h"

namespace {

// Lists folders by firing the drive's enumeration, close and emptiness events against answers that
// Serve plants in the test server manager. List repeats the enumerate call and carries the context
// from one call to the next, while Listings counts the server requests, so a test can tell a
// cached answer from a fresh one. A listing stopped midway keeps its nodes referenced; its context
// goes into m_abandoned and has to be closed once, by the test or by TearDown.
CResourceObject Record(const CString& path, bool folder, std::int64_t size = 1) {
  CResourceObject record;
  record.path = path;
  record.SetResourceID(CString(u"id:") + path);
  record.isFolder = folder ? 1 : 0;
  record.size = folder ? 0 : size;
  record.modifiedTime = 1700000000;
  return record;
}

class DirectoryListing : public DriveTest {
 protected:
  // The folder's record first, then its children.
  void Serve(const CString& folder, std::vector<std::pair<CString, bool>> children) {
    std::vector<CResourceObject> records{Record(folder, true)};
    for (auto& [name, isFolder] : children)
      records.push_back(Record(OrbCommon::CombinePath(folder, name, u"\\"), isFolder));
    // Replaces any earlier answer for the folder. A test calls Serve again to change what the next
    // request sees, which does not touch a list the drive has already built.
    m_server->records[folder] = records;
  }
  std::size_t Listings(const CString& path) {
    std::size_t n = 0;
    // Only requests with start 1 count, so one that begins further into the same folder is not
    // taken for another listing.
    for (const auto& call : m_server->CallsOf("PROPFIND")) n += call.path == path && call.start == 1;
    return n;
  }
  // Every name of one listing (the kit's calls until nothing is found);
  // the result code of the first failing call in `result`.
  std::vector<std::string> List(const CString& folder, const char16_t* mask = u"*", INT* result = nullptr,
                                int stopAfter = -1) {
    std::vector<std::string> names;
    CBFSEnumerateDirectoryEventParams e;
    WCHAR name[300];
    void* context = nullptr;
    for (int call = 0;; ++call) {
      // Cleared for each round so that no output of the last call is mistaken for a new one; the
      // enumeration context is the one value carried over.
      e = {};
      e.DirectoryName = folder.GetString();
      e.Mask = mask;
      e.FileName = name;
      // The field works both ways: it goes in as the buffer's capacity and comes back as the
      // name's length, so it has to be set again before each call.
      e.FileNameLength = 300;
      e.EnumerationContext = context;
      const INT r = m_drive->FireEnumerateDirectory(&e);
      context = e.EnumerationContext;
      if (result) *result = r;
      if (r != 0 || !e.FileFound) break;
      names.push_back(Platform::Utf16ToUtf8(std::u16string_view(name, static_cast<size_t>(e.FileNameLength))));
      // Leaves the enumeration open on purpose after that many names and keeps its context for a
      // later close. With the default of -1 the loop runs until nothing is found or a call fails.
      if (stopAfter >= 0 && static_cast<int>(names.size()) == stopAfter) {
        m_abandoned = context;
        break;
      }
    }
    return names;
  }
  // The returned flag means something only if the call succeeded, so a test that expects failure
  // reads `result` instead.
  BOOL Empty(const CString& folder, INT* result = nullptr) {
    CBFSIsDirectoryEmptyEventParams e;
    e.DirectoryName = folder.GetString();
    const INT r = m_drive->FireIsDirectoryEmpty(&e);
    if (result) *result = r;
    return e.IsEmpty;
  }
  // Ends a listing the test left open, so that its references are given back while the drive still
  // exists. A test that closes the listing itself sets m_abandoned to null first, or it would be
  // closed twice.
  void TearDown() override {
    if (m_abandoned) {
      CBFSCloseDirectoryEnumerationEventParams close;
      close.EnumerationContext = m_abandoned;
      m_drive->FireCloseDirectoryEnumeration(&close);
    }
  }

  TestDriveHost m_host;
  void* m_abandoned = nullptr;
};

using Names = std::vector<std::string>;

// The request count tells the story: 1 after two listings, as the second is served from the
// folder's list, and 2 once ResetCache has cleared it. The child missing from the new answer also
// leaves the index.
TEST_F(DirectoryListing, AFolderIsAskedOfTheServerOnceUntilItsListIsCleared) {
  Add(u"\\My Drive", NT_FOLDER);
  Serve(u"\\My Drive", {{u"b.txt", false}, {u"A", true}});
  EXPECT_EQ(List(u"\\My Drive"), (Names{"b.txt", "A"}));
  EXPECT_EQ(List(u"\\My Drive"), (Names{"b.txt", "A"}));
  EXPECT_EQ(Listings(u"\\My Drive"), 1u);
  m_drive->ResetCache(u"\\My Drive");
  Serve(u"\\My Drive", {{u"b.txt", false}});
  EXPECT_EQ(List(u"\\My Drive"), (Names{"b.txt"}));
  EXPECT_EQ(Listings(u"\\My Drive"), 2u) << "RT_CLEAR asks again";
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\My Drive\\A"), nullptr) << "the stale child is purged";
}

// The RT_ADD record names a child the server's answer lacks. The first listing still shows the
// server's names, but its list is not kept, so the second asks again. By the third the record is
// used up and the list holds: 1, 2, then 2 requests.
TEST_F(DirectoryListing, AnAddedChildTheServerDidNotReturnDropsTheList) {
  CNode* folder = Add(u"\\My Drive", NT_FOLDER);
  CNode* extra = Add(u"\\My Drive\\new.txt", NT_FILE);
  folder->AddRefreshInfo(RT_ADD, extra);  // before the folder was ever listed
  Serve(u"\\My Drive", {{u"a.txt", false}});
  EXPECT_EQ(List(u"\\My Drive"), (Names{"a.txt"}));
  EXPECT_EQ(Listings(u"\\My Drive"), 1u);
  EXPECT_EQ(List(u"\\My Drive"), (Names{"a.txt"}));
  EXPECT_EQ(Listings(u"\\My Drive"), 2u) << "the list was out of step";
  EXPECT_EQ(List(u"\\My Drive"), (Names{"a.txt"}));
  EXPECT_EQ(Listings(u"\\My Drive"), 2u);
}

// Left out are the dot names, a name with an embedded null, one of 300 characters and a "~$" lock
// file; 255 characters still pass. The null survives into the record only because the CString is
// built with an explicit length of 5. One bad name must not cost the others their place.
TEST_F(DirectoryListing, NamesThatCannotBeLocalOrThatListingsHideAreLeftOutAndTheirNeighboursListed) {
  const CString long255(std::u16string(255, u'n').c_str());
  const CString long300(std::u16string(300, u'n').c_str());
  const CString wide(std::u16string(86, u'\u00e9').c_str());  // 172 bytes
  Add(u"\\Docs", NT_FOLDER);
  // A record's name is the last part of its path: separators cannot reach
  // the drive in one (the server manager leaves such items out).
  Serve(u"\\Docs", {{u"..", true},
                    {u".", true},
                    {CString(std::u16string(u"nul\0x", 5).c_str(), 5), false},
                    {long300, false},
                    {u"~$a.pptx", false},
                    {u"~$.ppt", false},
                    {long255, false},
                    {wide, false},
                    {u"ok.txt", false}});
  EXPECT_EQ(List(u"\\Docs"),
            (Names{"~$.ppt", Platform::Utf16ToUtf8(long255.View()), Platform::Utf16ToUtf8(wide.View()), "ok.txt"}));
  Serve(u"\\", {{u"desktop.ini", false},
                {u"AUTORUN.INF", false},
                {u"System Volume Information", true},
                {u"My Drive", true}});
  EXPECT_EQ(List(u"\\"), (Names{"My Drive"}));
}

// Nothing is served for the folder at first, which makes the server call fail. m_pList has to stay
// null then, or the next listing would take the failure for an empty folder and never ask again.
TEST_F(DirectoryListing, AFailedListingAnswersInternalErrorAndTheNextAsksAgain) {
  CNode* folder = Add(u"\\My Drive", NT_FOLDER);
  INT result = 0;
  EXPECT_TRUE(List(u"\\My Drive", u"*", &result).empty());
  EXPECT_EQ(result, kErrorInternal);
  EXPECT_EQ(folder->m_pList, nullptr);
  Serve(u"\\My Drive", {{u"a.txt", false}});
  EXPECT_EQ(List(u"\\My Drive", u"*", &result), (Names{"a.txt"}));
  EXPECT_EQ(result, 0);
  Add(u"\\My Drive\\file.txt", NT_FILE);
  List(u"\\My Drive\\file.txt", u"*", &result);
  EXPECT_EQ(result, 12) << "a file is no folder";
  // A path with no node gets the same code as a path that names a file.
  List(u"\\Nowhere", u"*", &result);
  EXPECT_EQ(result, 12);
}

// The four different masks are all answered from the single listing fetched for the first, which
// is why one request is expected at the end.
TEST_F(DirectoryListing, AMaskWithoutWildcardsAnswersTheNamedNodeAloneAndRestartsBeginAgain) {
  Add(u"\\My Drive", NT_FOLDER);
  Serve(u"\\My Drive", {{u"a.txt", false}, {u"b.txt", false}, {u"c.doc", false}});
  EXPECT_EQ(List(u"\\My Drive", u"*.txt"), (Names{"a.txt", "b.txt"}));
  EXPECT_EQ(List(u"\\My Drive", u"c.doc"), (Names{"c.doc"}));
  EXPECT_EQ(List(u"\\My Drive", u"zzz"), (Names{})) << "no node: the mask is matched against every child";
  EXPECT_EQ(Listings(u"\\My Drive"), 1u);

  CBFSEnumerateDirectoryEventParams e;
  WCHAR name[64];
  e.DirectoryName = u"\\My Drive";
  e.Mask = u"*";
  e.FileName = name;
  e.FileNameLength = 64;
  ASSERT_EQ(m_drive->FireEnumerateDirectory(&e), 0);
  // The struct is used again as the first call left it, so the context continues the listing.
  // FileNameLength now holds 5, the length of "a.txt", which is still room enough for "b.txt".
  ASSERT_EQ(m_drive->FireEnumerateDirectory(&e), 0);
  EXPECT_EQ(std::u16string(name, static_cast<size_t>(e.FileNameLength)), u"b.txt");
  // The context stays the same; Restart alone takes the listing back to its first name.
  e.Restart = TRUE;
  e.FileNameLength = 64;
  ASSERT_EQ(m_drive->FireEnumerateDirectory(&e), 0);
  EXPECT_EQ(std::u16string(name, static_cast<size_t>(e.FileNameLength)), u"a.txt");
  // Leaves the open listing to TearDown.
  m_abandoned = e.EnumerationContext;
}

TEST_F(DirectoryListing, AListedNodeOutlivesItsRemovalUntilTheListingEnds) {
  Add(u"\\My Drive", NT_FOLDER);
  Serve(u"\\My Drive", {{u"a.txt", false}, {u"b.txt", false}});
  EXPECT_EQ(List(u"\\My Drive", u"*", nullptr, 1), (Names{"a.txt"}));
  CNode* b = m_drive->m_NodeMap.Lookup(u"\\My Drive\\b.txt");
  ASSERT_NE(b, nullptr);
  // The listing has returned only a.txt so far, yet b.txt is already referenced: the references
  // are taken for the whole listing at its start, not name by name.
  EXPECT_EQ(b->m_EnumRefs.load(), 1);
  // Removal takes the node out of the index and parks it, and Purge frees only parked nodes
  // without a reference. Without that rule the open listing would go on with a freed node.
  m_drive->RemoveNode(u"\\My Drive\\b.txt", 0);
  m_drive->m_DeletedNodeList.Purge();
  EXPECT_EQ(m_drive->m_DeletedNodeList.GetCount(), 1u) << "held by the listing";
  CBFSCloseDirectoryEnumerationEventParams close;
  close.EnumerationContext = m_abandoned;
  EXPECT_EQ(m_drive->FireCloseDirectoryEnumeration(&close), 0);
  m_abandoned = nullptr;
  EXPECT_EQ(close.EnumerationContext, nullptr);
  m_drive->m_DeletedNodeList.Purge();
  EXPECT_EQ(m_drive->m_DeletedNodeList.GetCount(), 0u);
}

// Covers a folder with a child, one served as empty, a fixed root answered without a server
// request, and one whose listing fails because nothing is served for it.
TEST_F(DirectoryListing, EmptinessComesFromTheListOrTheDrivesRules) {
  Add(u"\\My Drive\\Full", NT_FOLDER);
  Serve(u"\\My Drive\\Full", {{u"a.txt", false}});
  Add(u"\\My Drive\\Bare", NT_FOLDER);
  Serve(u"\\My Drive\\Bare", {});
  Add(u"\\Collaborative Drive", NT_FOLDER);
  Add(u"\\My Drive\\Lost", NT_FOLDER);
  INT result = 0;
  EXPECT_FALSE(Empty(u"\\My Drive\\Full", &result));
  EXPECT_FALSE(m_drive->m_FolderList.Contains(u"\\My Drive\\Full"))
      << "only an open for deletion puts a folder on the list of deletions in progress";
  EXPECT_TRUE(Empty(u"\\My Drive\\Bare"));
  EXPECT_TRUE(Empty(u"\\Collaborative Drive")) << "a fixed root; its open for deletion refuses it";
  EXPECT_EQ(Listings(u"\\Collaborative Drive"), 0u);
  Empty(u"\\My Drive\\Lost", &result);
  EXPECT_EQ(result, kErrorInternal);

  // A pending deletion of the only child makes the folder empty.
  CNode* full = m_drive->m_NodeMap.Lookup(u"\\My Drive\\Full");
  // The lookup of a.txt relies on the first Empty call above, which listed the folder and so
  // created the child's node.
  full->AddRefreshInfo(RT_DELETE, m_drive->m_NodeMap.Lookup(u"\\My Drive\\Full\\a.txt"));
  EXPECT_TRUE(Empty(u"\\My Drive\\Full"));
  EXPECT_FALSE(m_drive->m_FolderList.Contains(u"\\My Drive\\Full"));
}

}  // namespace
