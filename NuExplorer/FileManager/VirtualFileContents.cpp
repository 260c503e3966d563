// The drive's in-memory contents: internet-shortcut texts, file heads and
// the JPEG neighbour prefetch.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"

namespace {

constexpr std::size_t kTextBufferSize = 4096;
constexpr ULONGLONG kHeadLimit = 0x20000;
constexpr int kPrefetchWindow = 32;

}  // namespace

void CDrive::ReleaseVirtualFileData(CNode* node) {
  if (!node || node->m_Type != NT_FILE) return;
  m_VirtualFileDataMap.Remove(node);
}

void CDrive::SetInternetShortcutContent(CString clientPath, CString url) {
  if (url.IsEmpty()) return;
  CNode* node = m_NodeMap.Lookup(clientPath);
  if (!node) return;
  CStringA text = CStringA("[InternetShortcut]\r\nURL=") + CStringA(url);
  const std::size_t length = static_cast<std::size_t>(text.GetLength());
  // Zero-filled to the usual 4096 bytes; a longer text gets a buffer of its own length.
  const std::size_t size = std::max(kTextBufferSize, length);
  auto* bytes = static_cast<BYTE*>(std::calloc(size, 1));
  if (!bytes) return;
  std::memcpy(bytes, text.GetString(), length);
  node->m_ItemSize = length;
  m_VirtualFileDataMap.SetAt(node, std::make_shared<VirtualFileBuffer>(bytes, length));
}

std::shared_ptr<VirtualFileBuffer> CDrive::GetFileHead(CNode* node) {
  for (;;) {
    std::shared_ptr<VirtualFileBuffer> buffer;
    if (m_VirtualFileDataMap.Lookup(node, buffer) && buffer) return buffer;
    // One download per node; the others wait for it and look again.
    if (!m_VirtualFileDataMap.BeginFetch(node)) continue;
    if (m_VirtualFileDataMap.Lookup(node, buffer) && buffer) {
      m_VirtualFileDataMap.EndFetch(node);
      return buffer;
    }
    const ULONGLONG head = std::min(node->GetFileSize(), kHeadLimit);
    int length = 0;
    char* bytes = head == 0 || !m_pServerManager
                      ? nullptr
                      : m_pServerManager->GET(node->m_ClientPath, &length, 0, static_cast<INT64>(head) - 1);
    if (bytes) {
      buffer = std::make_shared<VirtualFileBuffer>(reinterpret_cast<BYTE*>(bytes),
                                                   static_cast<std::size_t>(std::max(length, 0)));
      m_VirtualFileDataMap.SetAt(node, buffer);
    }
    m_VirtualFileDataMap.EndFetch(node);
    return buffer;
  }
}

void CDrive::PrefetchSiblingJpegHeads(CString clientPath) {
  OrbCommon::CLockGuard guard(m_NodeMap.Lock());
  auto& nodes = m_NodeMap.Map();
  CString key = clientPath;
  key.MakeLower();
  auto start = nodes.find(key);
  if (start == nodes.end()) return;
  const CString folder = OrbCommon::GetParentPath(clientPath, u"\\");

  auto visit = [&](CNode* sibling) {
    if (!sibling || sibling->GetExtension() != u"jpg") return;
    if (!m_VirtualFileDataMap.AddPlaceholder(sibling)) return;
    CString path = sibling->m_ClientPath;
    m_VirtualFileDataMap.AddQueued();
    GetProgramThreadPool().Submit([this, path, sibling] { RunQueuedHeadFetch(path, sibling); });
  };
  // Entries deeper below the folder are skipped; the first entry outside it ends a pass.
  auto inFolder = [&](const CString& path) { return OrbCommon::IsSubPath(path, folder); };
  auto direct = [&](const CString& path) { return OrbCommon::IsDirectChildPath(path, folder); };

  int seen = 0;
  for (auto it = std::next(start); it != nodes.end() && seen < kPrefetchWindow; ++it) {
    if (!inFolder(it->first)) break;
    if (!direct(it->first)) continue;
    ++seen;
    visit(it->second);
  }
  seen = 0;
  for (auto it = start; it != nodes.begin() && seen < kPrefetchWindow;) {
    --it;
    if (!inFolder(it->first)) break;
    if (!direct(it->first)) continue;
    ++seen;
    visit(it->second);
  }
}

void CDrive::RunQueuedHeadFetch(CString path, CNode* queuedFor) {
  // The node is found again by its path: it may have left the tree meanwhile.
  // While fetching it is held the way a listing holds it, so no purge frees it.
  CNode* current = nullptr;
  {
    OrbCommon::CLockGuard guard(m_NodeMap.Lock());
    current = m_NodeMap.Lookup(path);
    if (current) ++current->m_EnumRefs;
  }
  if (current != queuedFor) m_VirtualFileDataMap.RemovePlaceholder(queuedFor);
  if (current) {
    GetFileHead(current);
    --current->m_EnumRefs;
  }
  m_VirtualFileDataMap.DoneQueued();
}

bool CDrive::IsUsingJointCertificate() {
  OrbCommon::CScopeTimer timer(u"NPKI", u"CDrive::IsUsingJointCertificate");
  return m_bUseJointCertificate;
}
