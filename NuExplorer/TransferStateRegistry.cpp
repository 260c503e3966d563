/*
 * Keeps a program-wide record of transfer states that can be looked up by key. Adding creates a
 * state, which the list owns and the map points at; a single lock covers both containers. States
 * are deleted when the registry is destroyed at program exit, so a found pointer outlives the lock
 * that guarded the lookup.
 */
#include "NuExplorer/TransferStateRegistry.h"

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
    // A repeated key now finds the newer state; the older one stays in the list until the
    // destructor deletes it.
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

TransferStateRegistry g_transferStates;

}  // namespace

OrbNetwork::CTransferState* AddTransferState(CString key, INT64 totalSize) {
  return g_transferStates.Add(std::move(key), totalSize);
}

OrbNetwork::CTransferState* FindTransferState(CString key) { return g_transferStates.Find(key); }
