/*
 * Keeps transfer records in one registry for the process, behind a lock. The list owns the records
 * and the map just points into it, so reusing a key redirects later lookups without freeing the
 * older record. The lock covers the registry's containers, not the fields of a record once its
 * pointer is handed out.
 */
#include "NuExplorer/ServerManager/TransferStateRegistry.h"

#include <list>
#include <map>

#include "OrbCommon/LockObject.h"

namespace {

class TransferStateRegistry {
 public:
  TransferStateRegistry() : m_lock(CString()) {}
  ~TransferStateRegistry() {
    OrbCommon::CLockGuard guard(&m_lock);
    for (OrbNetwork::CTransferState* state : m_states) delete state;
    m_states.clear();
    m_byKey.clear();
  }

  OrbNetwork::CTransferState* Add(CString key, INT64 totalSize) {
    OrbCommon::CLockGuard guard(&m_lock);
    auto* state = new OrbNetwork::CTransferState(static_cast<ULONG_PTR>(totalSize));
    m_states.push_back(state);
    // Adding "k" twice leaves two records in m_states, with "k" leading to the second.
    m_byKey[std::move(key)] = state;
    return state;
  }

  OrbNetwork::CTransferState* Find(const CString& key) {
    OrbCommon::CLockGuard guard(&m_lock);
    auto it = m_byKey.find(key);
    return it == m_byKey.end() ? nullptr : it->second;
  }

 private:
  OrbCommon::CLockObject m_lock;
  std::map<CString, OrbNetwork::CTransferState*> m_byKey;
  std::list<OrbNetwork::CTransferState*> m_states;  // owned, in creation order
};

// Built on first use, so that a reader during the program's load finds it.
TransferStateRegistry& TransferStates() {
  static TransferStateRegistry registry;
  return registry;
}

// Forces construction during static initialization even if nobody has asked for a record by then.
[[maybe_unused]] TransferStateRegistry& g_builtAtLoad = TransferStates();

}  // namespace

OrbNetwork::CTransferState* AddTransferState(CString key, INT64 totalSize) {
  return TransferStates().Add(std::move(key), totalSize);
}

OrbNetwork::CTransferState* FindTransferState(CString key) { return TransferStates().Find(key); }
