/*
 * Feeds the list into two separate path trees, so local paths are only weighed against local ones
 * and server paths against server ones.
 */
#include "NuExplorer/Sync/SyncPairListDisjoint.h"

#include "NuExplorer/Sync/PathComponentTree.h"

bool IsSyncPairListDisjoint(const std::vector<SyncPairEntry>& pairs) {
  PathComponentTree local;
  PathComponentTree server;
  for (const SyncPairEntry& pair : pairs) {
    if (!local.Add(std::u16string(pair.localPath.View()))) return false;
    if (!server.Add(std::u16string(pair.serverPath.View()))) return false;
  }
  return true;
}
