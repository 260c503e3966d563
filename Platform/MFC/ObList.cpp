/*
 * Keeps object pointers in a doubly linked list whose POSITION values are node addresses in
 * disguise. A position therefore stays valid while other nodes come and go, and dies with its own
 * node. Removal frees nodes but not the objects they point to.
 */
#include "Platform/MFC/ObList.h"

#include <stdexcept>
#include <unordered_set>

#include "Platform/MFC/Archive.h"

CObList::CObList(INT_PTR) {}

CObList::~CObList() { RemoveAll(); }

POSITION CObList::AddHead(CObject* object) {
  Node* node = new Node{m_pHead, nullptr, object};
  // On an empty list the new node becomes the tail as well, so head and tail are either both null
  // or both set.
  if (m_pHead) m_pHead->prev = node; else m_pTail = node;
  m_pHead = node;
  ++m_nCount;
  return reinterpret_cast<POSITION>(node);
}

POSITION CObList::AddTail(CObject* object) {
  Node* node = new Node{nullptr, m_pTail, object};
  if (m_pTail) m_pTail->next = node; else m_pHead = node;
  m_pTail = node;
  ++m_nCount;
  return reinterpret_cast<POSITION>(node);
}

CObject*& CObList::GetHead() {
  if (!m_pHead) throw std::logic_error("CObList::GetHead on an empty list");
  return m_pHead->data;
}

CObject*& CObList::GetTail() {
  if (!m_pTail) throw std::logic_error("CObList::GetTail on an empty list");
  return m_pTail->data;
}

CObject* CObList::RemoveHead() {
  CObject* object = GetHead();
  // GetHead has already thrown if the list was empty, so RemoveAt gets a real node.
  RemoveAt(reinterpret_cast<POSITION>(m_pHead));
  return object;
}

CObject* CObList::RemoveTail() {
  CObject* object = GetTail();
  RemoveAt(reinterpret_cast<POSITION>(m_pTail));
  return object;
}

void CObList::RemoveAll() {
  Node* node = m_pHead;
  while (node) {
    // The link must be read before the node holding it is deleted.
    Node* next = node->next;
    delete node;
    node = next;
  }
  m_pHead = m_pTail = nullptr;
  m_nCount = 0;
}

CObject*& CObList::GetNext(POSITION& position) const {
  Node* node = AsNode(position);
  // The position moves on before the element is returned, so the caller may remove that element's
  // node and carry on. The position must not be null on entry.
  position = reinterpret_cast<POSITION>(node->next);
  return node->data;
}

CObject*& CObList::GetPrev(POSITION& position) const {
  Node* node = AsNode(position);
  position = reinterpret_cast<POSITION>(node->prev);
  return node->data;
}

CObject*& CObList::GetAt(POSITION position) const { return AsNode(position)->data; }

void CObList::RemoveAt(POSITION position) {
  Node* node = AsNode(position);
  // A missing neighbour means the node is at an end, so the head or tail moves instead.
  if (node->prev) node->prev->next = node->next; else m_pHead = node->next;
  if (node->next) node->next->prev = node->prev; else m_pTail = node->prev;
  delete node;
  --m_nCount;
}

POSITION CObList::Find(CObject* object, POSITION after) const {
  // The search starts behind `after`, so passing the last match finds the next one.
  Node* node = after ? AsNode(after)->next : m_pHead;
  for (; node; node = node->next)
    if (node->data == object) return reinterpret_cast<POSITION>(node);
  return nullptr;
}

void CObList::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<ULONGLONG>(m_nCount));
    for (Node* node = m_pHead; node; node = node->next) ar << node->data;
    return;
  }
  ULONGLONG count = ar.ReadCount();
  // Every element takes a two-byte tag at least.
  ar.CheckClaim(count, 2);
  // Tracks only the objects of this load; elements already listed stay and are not compared. Null
  // may repeat: A, null, A throws at the third, leaving A and null added.
  std::unordered_set<const CObject*> seen;
  while (count-- > 0) {
    CObject* object = ar.ReadObject(nullptr);
    if (object && !seen.insert(object).second) throw CArchiveException(CArchiveException::badIndex);
    AddTail(object);
  }
}
