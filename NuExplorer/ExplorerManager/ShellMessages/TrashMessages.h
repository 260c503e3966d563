// The trash view's records: the trash's size, an item's thumbnail, item
// properties, the trash items of the storage services and a dropped item.
#pragma once

#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/MFC/Object.h"
#include "Platform/MFC/StringList.h"

class CArchive;

// int64 size in bytes, int32 retention cycle.
class CTrashInfo : public CObject {
  DECLARE_SERIAL(CTrashInfo)

 public:
  void Serialize(CArchive& ar) override;

  INT64 m_llTrashSize = 0;
  INT32 m_nRetentionCycle = 0;
};

// int64 image length n, then n bytes of the image.
class CTrashThumbnail : public CObject {
  DECLARE_SERIAL(CTrashThumbnail)

 public:
  // A length below 0 or beyond the message fails the load before anything
  // is allocated.
  void Serialize(CArchive& ar) override;

  std::vector<BYTE> m_Image;
};

class CTrashProperty : public CObject {
  DECLARE_SERIAL(CTrashProperty)

 public:
  void Serialize(CArchive& ar) override;
};

class CGoogleDriveTrashProperty : public CTrashProperty {
  DECLARE_SERIAL(CGoogleDriveTrashProperty)

 public:
  void Serialize(CArchive& ar) override;

  CStringList m_Values;
};

// The fields every trash item has; never sent by itself.
class CTrash : public CObject {
  DECLARE_SERIAL(CTrash)

 public:
  void Serialize(CArchive& ar) override;

  CString m_strResourceKey;
  INT32 m_nType = 0;  // 2 folder, 3 file, 0 unknown
  CString m_strName;
  INT64 m_llResourceNo = 0;
  INT64 m_llSize = 0;
};

// A consumer-storage trash item: type, key, name, resource number,
// original path, size, last update and deletion times (seconds).
class CQuilletTrash : public CTrash {
  DECLARE_SERIAL(CQuilletTrash)

 public:
  void Serialize(CArchive& ar) override;

  CString m_strOriginalPath;
  INT64 m_llLastUpdateTime = 0;
  INT64 m_llDeletionTime = 0;
};

// Type, key, name, its own string, size, its own number, string list.
class CGoogleDriveTrash : public CTrash {
  DECLARE_SERIAL(CGoogleDriveTrash)

 public:
  void Serialize(CArchive& ar) override;

  CString m_strValue;
  INT64 m_llValue = 0;
  CStringList m_Values;
};

class CDroppedItem : public CObject {
  DECLARE_SERIAL(CDroppedItem)

 public:
  void Serialize(CArchive& ar) override;

  CString m_strPath;
};
