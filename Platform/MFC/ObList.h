// CObList: a doubly linked list of CObject pointers addressed by POSITION,
// with the calls the drive uses. The list does not own the objects.
#pragma once

#include "Platform/MFC/Object.h"
#include "Platform/Win32/Types.h"

struct __POSITION {};
using POSITION = __POSITION*;

class CObList : public CObject {
 public:
  // The block size is accepted for the class library's signature; nodes are
  // allocated one by one.
  explicit CObList(INT_PTR nBlockSize = 10);
  ~CObList() override;
  CObList(const CObList&) = delete;
  CObList& operator=(const CObList&) = delete;

  INT_PTR GetCount() const { return m_nCount; }
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }

  POSITION AddHead(CObject* object);
  POSITION AddTail(CObject* object);
  CObject*& GetHead();
  CObject*& GetTail();
  CObject* RemoveHead();
  CObject* RemoveTail();
  void RemoveAll();

  POSITION GetHeadPosition() const { return reinterpret_cast<POSITION>(m_pHead); }
  POSITION GetTailPosition() const { return reinterpret_cast<POSITION>(m_pTail); }
  // The element at position, which then moves to the next (null after the tail).
  CObject*& GetNext(POSITION& position) const;
  CObject*& GetPrev(POSITION& position) const;
  CObject*& GetAt(POSITION position) const;
  void RemoveAt(POSITION position);
  // First position at or after `after` (from the head when null) holding
  // object; null when none.
  POSITION Find(CObject* object, POSITION after = nullptr) const;

  // A count in the count form, then each element as an object reference.
  // A load adds the elements it reads (the caller owns them, also when the
  // load fails part-way); an object read twice fails it, so that no element
  // is listed twice.
  void Serialize(CArchive& ar) override;

 private:
  struct Node {
    Node* next;
    Node* prev;
    CObject* data;
  };
  static Node* AsNode(POSITION position) { return reinterpret_cast<Node*>(position); }

  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  INT_PTR m_nCount = 0;
};
