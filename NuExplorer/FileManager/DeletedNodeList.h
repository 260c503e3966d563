// Nodes taken out of the drive's tree, kept until no open handle and no
// running listing refers to them.
#pragma once

#include <list>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"

class CDrive;
class CNode;

class CDeletedNodeList {
 public:
  explicit CDeletedNodeList(CDrive* drive) : m_pDrive(drive) {}
  // Deletes every node still parked, open or not (the drive's end).
  ~CDeletedNodeList();
  CDeletedNodeList(const CDeletedNodeList&) = delete;
  CDeletedNodeList& operator=(const CDeletedNodeList&) = delete;

  // The caller holds Lock().
  void Add(CNode* node);
  // Deletes the parked nodes whose open count and enumeration count are 0.
  void Purge();
  // Deletes every parked node whatever holds it.
  void DeleteAll();
  std::size_t GetCount();
  OrbCommon::CLockObject* Lock() { return &m_lock; }

 private:
  OrbCommon::CLockObject m_lock{CString()};
  std::list<CNode*> m_list;
  CDrive* m_pDrive;
};
