// CStringList: a doubly linked list of wide strings addressed by POSITION,
// serialised as a count and the strings.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/MFC/ObList.h"

class CStringList : public CObject {
 public:
  explicit CStringList(INT_PTR nBlockSize = 10);
  ~CStringList() override;
  CStringList(const CStringList& other);
  CStringList& operator=(const CStringList& other);

  INT_PTR GetCount() const { return m_nCount; }
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }

  POSITION AddHead(const CString& text);
  POSITION AddTail(const CString& text);
  void AddTail(const CStringList& other);
  CString& GetHead();
  CString& GetTail();
  CString RemoveHead();
  CString RemoveTail();
  void RemoveAll();

  POSITION GetHeadPosition() const { return reinterpret_cast<POSITION>(m_pHead); }
  POSITION GetTailPosition() const { return reinterpret_cast<POSITION>(m_pTail); }
  // The string at position, which then moves to the next (null after the tail).
  CString& GetNext(POSITION& position) const;
  CString& GetAt(POSITION position) const;
  void RemoveAt(POSITION position);
  // First position after `after` (from the head when null) holding a string
  // equal to text (exactly); null when none.
  POSITION Find(const CString& text, POSITION after = nullptr) const;

  // A count in the count form, then each string.
  void Serialize(CArchive& ar) override;

 private:
  struct Node {
    Node* next;
    Node* prev;
    CString data;
  };
  static Node* AsNode(POSITION position) { return reinterpret_cast<Node*>(position); }

  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  INT_PTR m_nCount = 0;
};
