/*
 * Keeps a per-thread stack of hints linked through m_previous: construction pushes and destruction
 * pops, so hints must end in reverse order on their own thread. Find returns the newest match.
 */
#include "NuExplorer/ServerManager/ListedItemHint.h"

#include "OrbCommon/PathText.h"

namespace {
thread_local const ListedItemHint* t_hint = nullptr;
}  // namespace

ListedItemHint::ListedItemHint(CString path, CString id, CString downloadUrl)
    : m_path(std::move(path)), m_id(std::move(id)), m_downloadUrl(std::move(downloadUrl)), m_previous(t_hint) {
  t_hint = this;
}

ListedItemHint::~ListedItemHint() { t_hint = m_previous; }

const ListedItemHint* ListedItemHint::Find(const CString& path) {
  for (const ListedItemHint* hint = t_hint; hint; hint = hint->m_previous)
    if (!hint->m_id.IsEmpty() && OrbCommon::IsSamePath(hint->m_path, path)) return hint;
  return nullptr;
}
