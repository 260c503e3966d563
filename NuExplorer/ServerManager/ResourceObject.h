// The records in which the server managers hand server items to the rest of
// the program: one item of a listing, the list that owns them, a hit of a
// name search, the entries of the drive's item maps, and the two path forms
// under which the path conversions look an item up.
#pragma once

#include <cstdint>
#include <utility>

#include "Platform/MFC/CString.h"
#include "Platform/MFC/Object.h"

// One server item. Flags hold 0 or 1.
class CResourceObject {
 public:
  CResourceObject() = default;
  ~CResourceObject() = default;

  // Stores the id and marks it set.
  void SetResourceID(CString resourceId);
  // The last component of path; empty when path is exactly "\".
  CString GetFileName() const;

  CString id;
  CString path;  // the listed folder's client path, "\" and the item's name
  CString storageText;
  CString downloadUrl;
  std::int32_t isFolder = 0;
  std::int32_t isReadOnly = 0;
  std::int32_t isUploaded = 1;
  std::int32_t isShared = 0;
  std::int32_t isRoot = 0;
  std::int64_t shareNumber = 0;
  CString sharedFolderId;
  CString ownerName;
  CString rootFileId;
  std::int32_t hasLink = 0;
  std::int32_t isProtected = 0;
  std::int32_t isPasswordLocked = 0;
  CString fileType;
  CString extraText;
  std::int64_t childFolderCount = 0;
  std::int64_t extraNumber = 0;
  std::int32_t isBlocked = 0;
  std::int32_t isCopyrightMarked = 0;
  std::int32_t hasPermission = 0;
  std::int32_t canShareLink = 1;
  std::int32_t hasFileRequest = 0;
  std::int32_t canMakeFileRequest = 1;
  std::int64_t numericId = 0;
  std::int64_t size = 0;
  std::int64_t createdTime = 0;   // seconds since 1970-01-01 UTC
  std::int64_t modifiedTime = 0;  // seconds since 1970-01-01 UTC
  CString permissionType;
  CString driveType;
  std::int32_t hasThumbnail = 0;
  CString thumbnailToken;
  std::int32_t isIdSet = 0;
  std::int32_t isLocked = 0;
};

// An ordered list of records that owns the blocks holding them. A block is
// one allocation of a record count followed by that many records; make one
// with AllocateBlock and hand it to Add.
template <class T>
class CObjectList {
 public:
  CObjectList() = default;
  CObjectList(const CObjectList&) = delete;
  CObjectList& operator=(const CObjectList&) = delete;
  ~CObjectList() { Clear(); }

  // A block of n default-constructed records; the first record's address.
  static T* AllocateBlock(std::int64_t n);
  // Appends the n records of the block and takes ownership of it.
  void Add(T* first, std::int64_t n);
  // Destroys every record and block and the index; count becomes 0.
  void Clear();
  // Clear, then for n > 0 one block of n default records.
  void Reset(std::int64_t n);
  // Count n: n <= 0 clears; an empty list is Reset; a larger n appends one
  // block of default records for the difference; a smaller one drops the
  // last positions and keeps their records' blocks.
  void SetSize(std::int64_t n);
  // The record at a position; std::out_of_range "Out of Range" outside.
  T* operator[](std::int32_t index) const;
  T* GetAt(std::int32_t index) const { return (*this)[index]; }
  std::int32_t GetCount() const { return count; }

  std::int32_t count = 0;
  T** index = nullptr;  // C heap, exactly count entries

 private:
  struct Block {
    std::int64_t n;
    Block* next;
    T* Records() { return reinterpret_cast<T*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(T) == 0);
  Block* m_blocks = nullptr;
  std::int32_t m_blockCount = 0;
};

using CResourceObjectList = CObjectList<CResourceObject>;

// One hit of a name search.
class CSparseNode : public CObject {
 public:
  CString name;      // fileName
  CString id;        // fileId or resource key
  CString parentId;  // parentFileId or parent key
  std::int32_t kind = 0;  // 2 folder, 3 file
};

// The value of the drive's shared-item map.
struct SharedItemRecord {
  std::int64_t reserved;  // left unset
  CString id;
  CString name;
  CString clientPath;
  std::int32_t kind = 0;  // 2 folder, 3 file
  std::uint8_t flags = 0;  // bit 0 shared, bit 1 has a link
  std::int32_t readOnly = 0;  // a folder shared with the user read-only
  std::int64_t extra = 0;
  SharedItemRecord() {}
};

// A folder that another user shares with the personal-storage user.
struct SharedFolderInfo {
  std::int64_t nShareNo = 0;
  std::int64_t nResourceNo = 0;
  CString strResourceKey;
  CString strName;         // the folder's name
  CString strVirtualPath;  // its drive path below the shared-with-me folder
  CString strOwnerId;
  std::int32_t bReadOnly = 0;
  std::int32_t bProtected = 0;
  std::int64_t tInviteDate = 0;  // seconds since 1970-01-01 UTC
  std::int64_t nChildFolderCount = 0;
  // The owner's quota as last asked: left, and when (GetTickCount64, 0 never).
  std::int32_t bQuotaOk = 1;
  std::uint64_t tQuotaChecked = 0;
};

// An item of the personal-storage user that is shared.
struct SharingNodeInfo {
  CString strResourceKey;
  CString strName;
  CString strPath;               // its drive path below My Drive
  std::int32_t nKind = 0;        // 2 folder, 3 file
  std::int32_t nShareFlags = 0;  // bit 0 shared with members, bit 1 by link
};

// A favourite of the personal-storage user.
struct FavoriteInfo {
  CString strResourceKey;
  CString strName;
  CString strPath;         // its drive path
  std::int32_t nKind = 0;  // 2 folder, 3 file
};

// The two forms of a server path under which an item is looked up, the one
// to try first first: a file-like name (with an extension) without and then
// with a trailing "/", a folder-like name the other way round; ("/", "/")
// for the root.
std::pair<CString, CString> MakePathCandidates(CString serverPath);

#include "NuExplorer/ServerManager/ResourceObjectList.inl"
