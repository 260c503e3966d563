/*
 * Keeps strings by value in a doubly linked list, with node addresses serving as POSITION values.
 * Copying and assignment go through AddTail, so each list has nodes of its own. Loading replaces
 * the content, and reading at a null position throws.
 */
#include "Platform/MFC/StringList.h"

#include <stdexcept>

#include "Platform/MFC/Archive.h"

CStringList::CStringList(INT_PTR) {}

CStringList::~CStringList() { RemoveAll(); }

CStringList::CStringList(const CStringList& other) : CObject() { AddTail(other); }

CStringList& CStringList::operator=(const CStringList& other) {
  // Without this test, assigning a list to itself would empty it before the copy.
  if (this != &other) {
    RemoveAll();
    AddTail(other);
  }
  return *this;
}

POSITION CStringList::AddHead(const CString& text) {
  Node* node = new Node{m_pHead, nullptr, text};
  // On an empty list the new node is also the tail.
  if (m_pHead) m_pHead->prev = node; else m_pTail = node;
  m_pHead = node;
  ++m_nCount;
  return reinterpret_cast<POSITION>(node);
}

POSITION CStringList::AddTail(const CString& text) {
  Node* node = new Node{nullptr, m_pTail, text};
  if (m_pTail) m_pTail->next = node; else m_pHead = node;
  m_pTail = node;
  ++m_nCount;
  return reinterpret_cast<POSITION>(node);
}

void CStringList::AddTail(const CStringList& other) {
  for (Node* node = other.m_pHead; node; node = node->next) AddTail(node->data);
}

CString& CStringList::GetHead() {
  if (!m_pHead) throw std::logic_error("CStringList::GetHead on an empty list");
  return m_pHead->data;
}

CString& CStringList::GetTail() {
  if (!m_pTail) throw std::logic_error("CStringList::GetTail on an empty list");
  return m_pTail->data;
}

CString CStringList::RemoveHead() {
  // The text is copied first because RemoveAt deletes the node that holds it. An empty list has
  // already thrown in GetHead.
  CString text = GetHead();
  RemoveAt(reinterpret_cast<POSITION>(m_pHead));
  return text;
}

CString CStringList::RemoveTail() {
  CString text = GetTail();
  RemoveAt(reinterpret_cast<POSITION>(m_pTail));
  return text;
}

void CStringList::RemoveAll() {
  while (m_pHead) {
    // Saved before the delete, since the link lies inside the node.
    Node* next = m_pHead->next;
    delete m_pHead;
    m_pHead = next;
  }
  m_pTail = nullptr;
  m_nCount = 0;
}

CString& CStringList::GetNext(POSITION& position) const {
  Node* node = AsNode(position);
  if (!node) throw std::logic_error("CStringList::GetNext at a null position");
  // Advancing first lets the caller remove the returned string's node and continue; after the tail
  // the position is null.
  position = reinterpret_cast<POSITION>(node->next);
  return node->data;
}

CString& CStringList::GetAt(POSITION position) const {
  Node* node = AsNode(position);
  if (!node) throw std::logic_error("CStringList::GetAt at a null position");
  return node->data;
}

void CStringList::RemoveAt(POSITION position) {
  Node* node = AsNode(position);
  // A null position is ignored here, while GetAt and GetNext throw.
  if (!node) return;
  if (node->prev) node->prev->next = node->next; else m_pHead = node->next;
  if (node->next) node->next->prev = node->prev; else m_pTail = node->prev;
  delete node;
  --m_nCount;
}

POSITION CStringList::Find(const CString& text, POSITION after) const {
  // The search begins behind `after`, so a caller can step through equal strings by passing the
  // last match.
  for (Node* node = after ? AsNode(after)->next : m_pHead; node; node = node->next)
    if (node->data == text) return reinterpret_cast<POSITION>(node);
  return nullptr;
}

void CStringList::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<ULONGLONG>(m_nCount));
    for (Node* node = m_pHead; node; node = node->next) ar << node->data;
    return;
  }
  // The old strings go before anything is read, so a load that throws does not bring them back;
  // strings read up to that point remain in the list.
  RemoveAll();
  ULONGLONG count = ar.ReadCount();
  // Every string takes one byte at least.
  ar.CheckClaim(count);
  while (count-- > 0) {
    CString text;
    ar >> text;
    AddTail(text);
  }
}
