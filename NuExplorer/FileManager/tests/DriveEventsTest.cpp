// The drive's volume, security, file-information and open events, called as
// the kit calls them, over a TestServerManager.
#include <gtest/gtest.h>

#include <string>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/PathMap.h"
#include "TestDriveHost.h"
#include "testsupport/TempDir.h"

namespace {

// Fires the drive's volume, security, file information, size, attribute, open and close events
// with filled parameter structs, then checks the result codes, the fields written back and the
// nodes. The volume and security tests build drives of their own; the others use the fixture,
// where Info and Open fill the structs and m_server->records holds the planted server answers.
// Propfinds shows whether an answer came from the node or from the server, and m_host collects the
// dialogs, balloons and toasts that a refusal raises.
CResourceObject FileRecord(const char16_t* path, std::int64_t size, std::int64_t modified = 1700000000) {
  CResourceObject record;
  record.path = path;
  record.SetResourceID(CString(u"id:") + path);
  record.size = size;
  record.modifiedTime = modified;
  // A hundred seconds before the write time, so that mixing up the two times would show in the
  // checks.
  record.createdTime = modified - 100;
  return record;
}

CResourceObject FolderRecord(const char16_t* path) {
  CResourceObject record = FileRecord(path, 0);
  record.isFolder = 1;
  return record;
}

class DriveEvents : public DriveTest {
 protected:
  // GetFileInfo as the kit asks it, with a name buffer of `capacity`.
  INT Info(const CString& path, CBFSGetFileInfoEventParams& e, int capacity = 256) {
    // The buffer is a member because the test reads the name after Info has returned. Refilling it
    // with nulls removes the last name and ends the new one.
    m_name.assign(static_cast<std::size_t>(capacity > 0 ? capacity : 1), u'\0');
    e.FileName = path.GetString();
    // A capacity of 0 also passes a null pointer, which is how a test asks for the case of no
    // buffer at all.
    e.RealFileName = capacity > 0 ? m_name.data() : nullptr;
    e.RealFileNameLength = capacity;
    return m_drive->FireGetFileInfo(&e);
  }
  // Without a `context` the drive has to find the node by its path and hands it back in
  // FileContext. `out` receives the whole struct after the call, whether or not the open
  // succeeded.
  INT Open(const CString& path, INT access, INT attributes, CNode* context = nullptr,
           CBFSOpenFileEventParams* out = nullptr) {
    CBFSOpenFileEventParams e;
    e.FileName = path.GetString();
    e.DesiredAccess = access;
    e.Attributes = attributes;
    e.ShareMode = 7;
    e.FileContext = context;
    const INT result = m_drive->FireOpenFile(&e);
    if (out) *out = e;
    return result;
  }
  // Counts requests for the path wherever they start, so a test expecting 1 would also notice a
  // second page.
  std::size_t Propfinds(const CString& path) {
    std::size_t n = 0;
    for (const auto& call : m_server->CallsOf("PROPFIND")) n += call.path == path;
    return n;
  }

  TestDriveHost m_host;
  std::u16string m_name;
};

// FILE_READ_EA is bit 0x8. The low byte 0x89 contains it, while 0x116 is made of 0x100, 0x10, 0x4
// and 0x2 and does not.
constexpr INT kRead = 0x120089;   // with FILE_READ_EA
constexpr INT kWrite = 0x120116;  // without it
// DELETE (0x10000) together with SYNCHRONIZE (0x100000), without any right to read or write data.
constexpr INT kDelete = 0x110000;

TEST(DriveVolume, IdsDifferByCreationAndTheSizeIsOneExbibyteWhateverTheSectorSetting) {
  CDrive first(new TestServerManager);
  CDrive second(new TestServerManager);
  // Both drives get the same kind, so the ids can differ only through the drive index that is
  // added to the base value.
  first.m_dwDriveKind = second.m_dwDriveKind = kDriveKindKelmo;
  CBFSGetVolumeIdEventParams a, b;
  EXPECT_EQ(first.FireGetVolumeId(&a), 0);
  EXPECT_EQ(second.FireGetVolumeId(&b), 0);
  EXPECT_NE(a.VolumeId, b.VolumeId);
  EXPECT_EQ(static_cast<std::uint32_t>(a.VolumeId), 0xABCD0520u + static_cast<std::uint32_t>(first.m_iDriveIndex));

  // One exbibyte is 2^60 bytes: divided by 512 it gives 2^51 sectors, 2251799813685248, and
  // divided by 4096 it gives 2^48, 281474976710656.
  const struct {
    const char16_t* setting;
    INT64 sectors;
  } cases[] = {
      {u"SectorSize=512", 2251799813685248LL},  {u"SectorSize=4096", 281474976710656LL},
      {u"SectorSize=0", 2251799813685248LL},    {u"SectorSize=many", 2251799813685248LL},
      {u"SectorSize=-8", 2251799813685248LL},
  };
  for (const auto& c : cases) {
    // The same drive takes the settings one after another. The zero after 4096 therefore shows
    // that an unusable value goes back to 512 and does not keep the size set before.
    first.Config(c.setting);
    CBFSGetVolumeSizeEventParams e;
    EXPECT_EQ(first.FireGetVolumeSize(&e), 0) << Platform::Utf16ToUtf8(c.setting);
    EXPECT_EQ(e.TotalSectors, c.sectors) << Platform::Utf16ToUtf8(c.setting);
    EXPECT_EQ(e.AvailableSectors, c.sectors);
  }
}

// The label has 11 characters and fits a capacity of 11, so the terminating null is not counted.
// At 10 nothing is copied in part: the call fails and the length comes back as 0.
TEST(DriveVolume, TheLabelIsCopiedOnlyWhereItFits) {
  const struct {
    const char16_t* label;
    int capacity;  // 0: no buffer
    INT result;
    int length;
    const char16_t* text;
  } cases[] = {
      {u"Kelmo Drive", 64, 0, 11, u"Kelmo Drive"},
      {u"Kelmo Drive", 11, 0, 11, u"Kelmo Drive"},
      {u"Kelmo Drive", 10, ERROR_INSUFFICIENT_BUFFER, 0, u""},
      {u"", 8, 0, 0, u""},
      {u"Kelmo Drive", 0, ERROR_INVALID_PARAMETER, 0, u""},
  };
  CDrive drive(new TestServerManager);
  for (const auto& c : cases) {
    drive.m_strVolumeLabel = c.label;
    // Larger than the biggest capacity in the table and filled with a character that no label
    // contains, so leftover filler cannot pass for copied text.
    std::u16string buffer(80, u'#');
    CBFSGetVolumeLabelEventParams e;
    e.Buffer = c.capacity ? buffer.data() : nullptr;
    e.Length = c.capacity;
    EXPECT_EQ(drive.FireGetVolumeLabel(&e), c.result) << c.capacity;
    EXPECT_EQ(e.ResultCode, c.result);
    // With a null buffer the length and the text mean nothing, so only the result code is checked.
    if (c.result == ERROR_INVALID_PARAMETER) continue;
    EXPECT_EQ(e.Length, c.length);
    EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(c.length)), std::u16string(c.text));
  }
}

// The event succeeds in all three cases, but the new name reaches the host only for the Kelmo kind
// and only if it differs from the current label. The drive's own label stays as it was even when
// the name is stored.
TEST(DriveVolume, ARenameStoresTheCompanyDrivesNameOnly) {
  TestDriveHost host;
  const struct {
    DWORD kind;
    const char16_t* label;
    bool stored;
  } cases[] = {
      {kDriveKindKelmo, u"Team files", true},
      {kDriveKindKelmo, u"Kelmo Drive", false},  // unchanged
      {kDriveKindQuillet, u"Team files", false},
  };
  for (const auto& c : cases) {
    // The host outlives the loop's drives, so names stored by an earlier case would otherwise be
    // counted again.
    host.names.clear();
    CDrive drive(new TestServerManager);
    drive.m_dwDriveKind = c.kind;
    drive.m_strDriveLetter = u"W:";
    drive.m_strVolumeLabel = u"Kelmo Drive";
    CBFSSetVolumeLabelEventParams e;
    e.VolumeLabel = c.label;
    EXPECT_EQ(drive.FireSetVolumeLabel(&e), 0);
    EXPECT_EQ(drive.m_strVolumeLabel, u"Kelmo Drive") << "the label follows the account's next drive";
    ASSERT_EQ(host.names.size(), c.stored ? 1u : 0u) << Platform::Utf16ToUtf8(c.label);
    if (c.stored) EXPECT_EQ(host.names[0], std::make_pair(CString(u"W:"), CString(c.label)));
  }
}

TEST(DriveSecurity, ReadingAndSettingSucceedAndChangeNothing) {
  CDrive drive(new TestServerManager);
  unsigned char descriptor[16];
  // The 0xAB bytes and the length of 77 are markers: if the read event wrote a descriptor or a
  // length, one of them would change.
  std::fill(std::begin(descriptor), std::end(descriptor), 0xAB);
  CBFSGetFileSecurityEventParams get;
  get.FileName = u"\\My Drive\\a.txt";
  get.SecurityDescriptor = descriptor;
  get.BufferLength = sizeof(descriptor);
  get.DescriptorLength = 77;
  EXPECT_EQ(drive.FireGetFileSecurity(&get), 0);
  EXPECT_EQ(get.DescriptorLength, 77);
  for (unsigned char byte : descriptor) EXPECT_EQ(byte, 0xAB);
  CBFSSetFileSecurityEventParams set;
  set.FileName = u"\\My Drive\\a.txt";
  set.SecurityDescriptor = descriptor;
  set.Length = sizeof(descriptor);
  EXPECT_EQ(drive.FireSetFileSecurity(&set), 0);
}

// The path is in the server's records but has no node. The first call asks the server once,
// creates the node and fills the answer from it; the second finds the node and sends no request.
TEST_F(DriveEvents, AnItemAnotherClientMadeIsFoundByOneLookupAndStaysKnown) {
  const CString path = u"\\My Drive\\new.txt";
  m_server->records[path] = {FileRecord(path, 5)};
  CBFSGetFileInfoEventParams e;
  EXPECT_EQ(Info(path, e), 0);
  EXPECT_TRUE(e.FileExists);
  EXPECT_EQ(e.Size, 5);
  // The allocation size equals the file size of 5 and is not rounded up to a sector or cluster.
  EXPECT_EQ(e.AllocationSize, 5);
  EXPECT_EQ(std::u16string(m_name.c_str()), u"new.txt");
  EXPECT_EQ(e.RealFileNameLength, 7);
  EXPECT_EQ(e.LastWriteTime,
            static_cast<INT64>(Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(1700000000))));
  EXPECT_NE(m_drive->m_NodeMap.Lookup(path), nullptr);
  CBFSGetFileInfoEventParams again;
  EXPECT_EQ(Info(path, again), 0);
  EXPECT_EQ(Propfinds(path), 1u) << "the second look is answered from the node";
}

// The server does return records for the lock file and the unfinished upload, so it is the drive
// that turns them away, and without creating a node. The hidden file has a node already; its
// NF_DELETED flag makes it not found.
TEST_F(DriveEvents, PathsTheServerDoesNotShowAreNotFoundAndAFailedLookupIsRefused) {
  const CString lock = u"\\My Drive\\~$x.pptx";
  m_server->records[lock] = {FileRecord(lock, 1)};
  const CString unfinished = u"\\My Drive\\half.bin";
  m_server->records[unfinished] = {FileRecord(unfinished, 9)};
  m_server->records[unfinished][0].isUploaded = 0;
  // An empty answer means that the server has no such item, while a path without an entry makes
  // the request fail. The first gives not found, the second access denied.
  m_server->records[u"\\My Drive\\none"] = {};
  CNode* hidden = Add(u"\\My Drive\\hidden.txt", NT_FILE);
  hidden->SetFlag(NF_DELETED, true);
  const struct {
    const char16_t* path;
    INT result;
  } cases[] = {
      {u"\\My Drive\\~$x.pptx", ERROR_FILE_NOT_FOUND},
      {u"\\My Drive\\half.bin", ERROR_FILE_NOT_FOUND},
      {u"\\My Drive\\none", ERROR_FILE_NOT_FOUND},
      {u"\\My Drive\\hidden.txt", ERROR_FILE_NOT_FOUND},
      {u"\\My Drive\\unanswered", ERROR_ACCESS_DENIED},  // the lookup failed
  };
  for (const auto& c : cases) {
    CBFSGetFileInfoEventParams e;
    EXPECT_EQ(Info(c.path, e), c.result) << Platform::Utf16ToUtf8(c.path);
    EXPECT_FALSE(e.FileExists);
    // The hidden file is left out of this check because its node was there before and stays in the
    // index.
    if (c.result == ERROR_FILE_NOT_FOUND && CString(c.path) != u"\\My Drive\\hidden.txt")
      EXPECT_EQ(m_drive->m_NodeMap.Lookup(c.path), nullptr) << Platform::Utf16ToUtf8(c.path);
  }
}

// Two results are kept apart here: the return value stays 0 since the file exists, and ResultCode
// reports the trouble with the name buffer. "report.txt" has 10 characters, so a capacity of 10 is
// enough and 9 is not.
TEST_F(DriveEvents, TheRealNameNeedsABufferThatHoldsIt) {
  Add(u"\\My Drive\\report.txt", NT_FILE, 3);
  const struct {
    int capacity;
    INT resultCode;
    int length;
  } cases[] = {{64, 0, 10}, {10, 0, 10}, {9, ERROR_INSUFFICIENT_BUFFER, 0}, {0, ERROR_INVALID_PARAMETER, 0}};
  for (const auto& c : cases) {
    CBFSGetFileInfoEventParams e;
    EXPECT_EQ(Info(u"\\My Drive\\report.txt", e, c.capacity), 0) << "the call itself succeeds";
    EXPECT_TRUE(e.FileExists);
    EXPECT_EQ(e.ResultCode, c.resultCode) << c.capacity;
    if (c.capacity) EXPECT_EQ(e.RealFileNameLength, c.length);
  }
}

// The room's "NONE" permission reaches the file below it in three ways: the reported attributes
// gain the read-only bit 0x1, the node gains NF_READ_ONLY, and a size change is refused. The file
// under My Drive is the counterpart that has to stay writable.
TEST_F(DriveEvents, AnItemUnderARoomWithoutPermissionIsReadOnlyAndKeepsItsSize) {
  CNode* room = Add(u"\\Message\\Room", NT_FOLDER);
  auto* data = new CKelmoDriveNodeData(room);
  data->m_strPermissionType = u"NONE";
  room->m_pNodeData = data;
  CNode* file = Add(u"\\Message\\Room\\a.txt", NT_FILE, 4);
  CNode* mine = Add(u"\\My Drive\\b.txt", NT_FILE, 4);
  CBFSGetFileInfoEventParams e;
  ASSERT_EQ(Info(u"\\Message\\Room\\a.txt", e), 0);
  EXPECT_EQ(e.Attributes & 0x1, 0x1);
  EXPECT_EQ(file->m_Attributes & 0x1, 0u) << "the node's own attributes stay";
  EXPECT_TRUE(file->HasFlag(NF_READ_ONLY));
  ASSERT_EQ(Info(u"\\My Drive\\b.txt", e), 0);
  EXPECT_EQ(e.Attributes & 0x1, 0);
  EXPECT_FALSE(mine->HasFlag(NF_READ_ONLY));

  CBFSSetFileSizeEventParams size;
  size.FileName = u"\\Message\\Room\\a.txt";
  size.FileContext = file;
  size.Size = 0;
  EXPECT_EQ(m_drive->FireSetFileSize(&size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(file->m_ItemSize, 4u);
}

TEST_F(DriveEvents, SizeChangesAreRefusedByThePathRulesElseMadeInTheLocalCacheFile) {
  testsupport::TempDir temp{"kd-drive-events"};
  // The local cache file is created under this folder, so the test points it into its temporary
  // directory.
  m_server->m_strWorkFolder = CString(Platform::FromNativePath(temp.Path() + "/work").c_str());
  // A file directly in the root breaks the path rules, so the change is refused with a dialog
  // before any size is touched.
  CNode* top = Add(u"\\loose.txt", NT_FILE, 4);
  CBFSSetFileSizeEventParams e;
  e.FileName = u"\\loose.txt";
  e.FileContext = top;
  e.Size = 1;
  EXPECT_EQ(m_drive->FireSetFileSize(&e), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(m_host.TextsOf("dialog"), std::vector<CString>{u"ALERT_ROOT_FOLDER"});
  CNode* file = Add(u"\\My Drive\\a.txt", NT_FILE, 4);
  e.FileName = u"\\My Drive\\a.txt";
  e.FileContext = file;
  // Cut to 1 byte: the previous content below it is still to come.
  EXPECT_EQ(m_drive->FireSetFileSize(&e), 0);
  EXPECT_EQ(file->m_ItemSize, 1u);
  EXPECT_NE(file->m_FileManager.m_hFile, INVALID_HANDLE_VALUE);
  // The size and the fill limit both shrink from 4 to 1. The limit marks how far the earlier
  // content still has to be filled in, so what was cut off must not come back.
  EXPECT_EQ(file->m_FileManager.m_FileSize, 1);
  EXPECT_EQ(file->m_FileManager.m_FillLimit, 1);
  // The temporary directory goes away at the end of this function, before the fixture and its
  // drive do, so the file in it has to be closed here.
  file->m_FileManager.Close(FALSE);
}

TEST_F(DriveEvents, NewTimesAreCutToWholeSecondsAndTheWriteTimeGoesToTheServerLater) {
  CNode* file = Add(u"\\My Drive\\a.txt", NT_FILE, 4);
  // FILETIME counts units of 100 nanoseconds, 10,000,000 to the second. The 7,500,000 added below
  // are three quarters of a second and have to be cut off, not rounded up.
  const INT64 noon = static_cast<INT64>(Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(1766059200)));
  CBFSSetFileAttributesEventParams e;
  e.FileName = u"\\My Drive\\a.txt";
  e.FileContext = file;
  e.LastWriteTime = noon + 7500000;  // 12:00:00.75
  e.LastAccessTime = noon + 1;
  EXPECT_EQ(m_drive->FireSetFileAttributes(&e), 0);
  // The cut time is written back into the event as well, so the caller sees the value that the
  // node now has.
  EXPECT_EQ(e.LastWriteTime, noon);
  EXPECT_EQ(file->m_LastWriteTime, static_cast<ULONGLONG>(noon));
  // Set beside m_LastWriteTime to remember that this time is still to be sent to the server.
  EXPECT_EQ(file->m_ModifyTimeToSet, static_cast<ULONGLONG>(noon));
  EXPECT_EQ(file->m_LastAccessTime, static_cast<ULONGLONG>(noon));
  EXPECT_EQ(file->m_CreationTime, 0u) << "a zero time leaves the value";
  EXPECT_EQ(file->m_Attributes, 0x80u);

  // Clearing the struct drops the times, so this call changes the attributes alone. The file name
  // is not set again either: the node comes from FileContext, and without one the event answers
  // not found.
  e = {};
  e.FileContext = file;
  e.Attributes = 0x1;
  EXPECT_EQ(m_drive->FireSetFileAttributes(&e), 0);
  EXPECT_EQ(file->m_Attributes, 0x1u);
  EXPECT_EQ(file->m_Type, NT_FILE);
  e.FileContext = nullptr;
  EXPECT_EQ(m_drive->FireSetFileAttributes(&e), ERROR_FILE_NOT_FOUND);
}

// The restricted list holds "exe" and the file ends in "EXE", so the comparison ignores case. The
// refused open leaves the count at 0; notes.txt, opened with the same access, shows that the
// extension alone decides.
TEST_F(DriveEvents, ARestrictedExtensionIsRefusedWithItsToastAndNotCounted) {
  m_host.restricted = {u"exe"};
  m_host.toasts = true;
  CNode* file = Add(u"\\My Drive\\Setup.EXE", NT_FILE, 4);
  EXPECT_EQ(Open(u"\\My Drive\\Setup.EXE", kWrite, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(file->m_OpenCount.load(), 0);
  ASSERT_EQ(m_host.TextsOf("extension toast").size(), 1u);
  EXPECT_EQ(m_host.TextsOf("extension toast")[0],
            u"IDS_DOWNLOAD_LIMIT_FILE_EXT_TITLE\nIDS_DOWNLOAD_LIMIT_FILE_EXT_SUB");
  Add(u"\\My Drive\\notes.txt", NT_FILE, 4);
  EXPECT_EQ(Open(u"\\My Drive\\notes.txt", kWrite, 0), 0);
}

TEST_F(DriveEvents, AFileMissingFromTheTreeIsAskedOfTheServerOnlyWithReadEa) {
  const CString path = u"\\My Drive\\later.txt";
  m_server->records[path] = {FileRecord(path, 6)};
  // This open has to come first. Once the open with kRead has created the node, the path would be
  // found without the server and the difference between the two access masks would no longer show.
  EXPECT_EQ(Open(path, kWrite, 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Propfinds(path), 0u);
  CBFSOpenFileEventParams e;
  ASSERT_EQ(Open(path, kRead, 0, nullptr, &e), 0);
  EXPECT_EQ(Propfinds(path), 1u);
  auto* node = static_cast<CNode*>(e.FileContext);
  ASSERT_EQ(node, m_drive->m_NodeMap.Lookup(path));
  EXPECT_EQ(node->m_OpenCount.load(), 1);
  EXPECT_EQ(node->m_ItemSize, 6u);
  EXPECT_EQ(node->m_ID, CString(u"id:") + path);
  // Nothing is planted for this path, so the server lookup fails. An open answers that with
  // kErrorInternal, where the file information event above answers access denied.
  EXPECT_EQ(Open(u"\\My Drive\\gone.txt", kRead, 0), kErrorInternal) << "the lookup failed";
}

TEST_F(DriveEvents, ASecondOpenOnlyCountsAndTheFirstOwnerStays) {
  CNode* file = Add(u"\\My Drive\\a.txt", NT_FILE, 4);
  CBFSOpenFileEventParams first;
  ASSERT_EQ(Open(u"\\My Drive\\a.txt", kRead, 0, nullptr, &first), 0);
  EXPECT_EQ(first.FileContext, file);
  // A marker written by hand: if the second open set the owner again, this text would be lost.
  file->m_SnapshotOwner = u"C:\\usr\\bin\\first";
  ASSERT_EQ(Open(u"\\My Drive\\a.txt", kRead, 0, file), 0);
  EXPECT_EQ(file->m_OpenCount.load(), 2);
  EXPECT_EQ(file->m_SnapshotOwner, u"C:\\usr\\bin\\first");
  CBFSCloseFileEventParams close;
  close.FileContext = file;
  // The count goes from 2 to 1 here, and the owner has to outlast it; only the close that reaches
  // 0 may clear it.
  m_drive->FireCloseFile(&close);
  EXPECT_EQ(file->m_SnapshotOwner, u"C:\\usr\\bin\\first");
  m_drive->FireCloseFile(&close);
  EXPECT_EQ(file->m_OpenCount.load(), 0);
  EXPECT_EQ(file->m_SnapshotOwner, u"") << "the last close clears the owner";
}

// Three separate rules refuse the open: a fixed root folder, a room whose permission is "NONE",
// and the .orblock extension. None of the refused opens may leave its node counted as open.
TEST_F(DriveEvents, OpensForDeletionOfProtectedItemsAreRefusedWithTheirNotice) {
  CNode* room = Add(u"\\Message\\Room", NT_FOLDER);
  auto* data = new CKelmoDriveNodeData(room);
  data->m_strPermissionType = u"NONE";
  room->m_pNodeData = data;
  Add(u"\\Message\\Room\\a.txt", NT_FILE);
  Add(u"\\My Drive\\secret.orblock", NT_FILE);
  Add(u"\\Collaborative Drive", NT_FOLDER);
  const struct {
    const char16_t* path;
    INT attributes;
    const char* kind;
    const char16_t* text;
  } cases[] = {
      {u"\\Collaborative Drive", 0x10, "dialog", u"ALERT_ROOT_FOLDER"},
      {u"\\Message\\Room\\a.txt", 0, "dialog", u"ALERT_READ_ONLY"},
      {u"\\My Drive\\secret.orblock", 0, "balloon", nullptr},
  };
  for (const auto& c : cases) {
    // Needed for the check of exactly one notice, which would otherwise include those of the
    // earlier cases.
    m_host.ClearNotices();
    EXPECT_EQ(Open(c.path, kDelete, c.attributes), ERROR_ACCESS_DENIED) << Platform::Utf16ToUtf8(c.path);
    const auto notices = m_host.Notices();
    ASSERT_EQ(notices.size(), 1u) << Platform::Utf16ToUtf8(c.path);
    EXPECT_EQ(notices[0].kind, c.kind);
    // The balloon's case has no text in the table, so only its kind is compared.
    if (c.text) EXPECT_EQ(notices[0].text, c.text);
    EXPECT_EQ(m_drive->m_NodeMap.Lookup(c.path)->m_OpenCount.load(), 0);
  }
}

// The attributes decide between two paths that exclude each other. A plain directory open (0x10)
// stamps the node with a tick and leaves m_FolderList alone.
TEST_F(DriveEvents, AFolderOpenedForDeletionIsMarkedOrGoesOnTheFakeDeletionList) {
  CNode* plain = Add(u"\\My Drive\\Plain", NT_FOLDER);
  CNode* other = Add(u"\\My Drive\\Other", NT_FOLDER);
  ASSERT_EQ(Open(u"\\My Drive\\Plain", kDelete, 0x10, plain), 0);
  EXPECT_NE(plain->m_OpenForDeleteTick.load(), 0u);
  EXPECT_FALSE(m_drive->m_FolderList.Contains(u"\\My Drive\\Plain"));
  // 0x12 adds the hidden bit 0x2 to the directory bit. The folder's path then goes on m_FolderList
  // and the node's tick stays 0.
  ASSERT_EQ(Open(u"\\My Drive\\Other", kDelete, 0x12, other), 0);
  EXPECT_EQ(other->m_OpenForDeleteTick.load(), 0u);
  EXPECT_TRUE(m_drive->m_FolderList.Contains(u"\\My Drive\\Other"));
}

}  // namespace
