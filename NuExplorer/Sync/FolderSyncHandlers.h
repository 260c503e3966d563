// The registered sync pairs: one handler per pair owns the pair's local
// listing (Folder1), server listing (Folder2) and sync folder interface.
// Every operation takes the folder sync handler lock for its whole run;
// Add checks and creates the base folders without it and takes it only to
// append. Lookups answer the first match in insertion order, or End().
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/Sync/FileAttributesInterface.h"
#include "NuExplorer/Sync/SyncFolderInterface.h"

enum class SyncAdditionResult : std::int32_t {
  Success = 0,
  LocalBaseFolderNotFound = 1,
  ServerBaseFolderNotFound = 2,
  ServerBaseFolderUnavailable = 3,
  ServerBaseFolderCreationFailed = 4,
  HandlerNotFound = 5,
};

struct FolderSyncHandler {
  std::string accountId;
  std::unique_ptr<FileAttributesInterface> folder1;  // the local listing
  std::unique_ptr<FileAttributesInterface> folder2;  // the server listing
  std::unique_ptr<SyncFolderInterface> syncFolder;

  WinPath LocalBasePath() const { return folder1->GetSyncPath(); }
  WinPath ServerBasePath() const { return folder2->GetSyncPath(); }
};

// Where a server path lies against a pair's server base.
enum class ServerBaseRelation : std::int32_t {
  PathInsideBase = 0,
  BaseInsidePath = 1,
  Equal = 2,
};

// Whether path lies at or below base: every component of the base equals
// the path's at the same place, ASCII case ignored.
bool IsPathWithin(const WinPath& base, const WinPath& path);

class FolderSyncHandlers {
 public:
  using List = std::list<FolderSyncHandler>;
  using Iterator = List::iterator;

  // Moves the three pointers in only on success. The local base folder is
  // created (with its parents) when missing and asked for; the server base
  // folder is read up to three times and created when missing and asked for.
  SyncAdditionResult Add(std::unique_ptr<FileAttributesInterface>&& folder1,
                         std::unique_ptr<FileAttributesInterface>&& folder2,
                         std::unique_ptr<SyncFolderInterface>&& syncFolder, bool createMissing);

  // Base paths compare without ASCII case; account ids byte for byte.
  Iterator Find(const std::string& accountId, const WinPath& localBase, const WinPath& serverBase);
  Iterator FindByLocalBase(const WinPath& localBase);
  Iterator FindByServerBase(const std::string& accountId, const WinPath& serverBase);
  Iterator FindContaining(const WinPath& localPath);
  Iterator FindContainingLocal(const std::string& accountId, const WinPath& localPath);
  Iterator FindContainingServer(const std::string& accountId, const WinPath& serverPath);
  // The account's handlers in registry order.
  std::vector<Iterator> FindAll(const std::string& accountId);
  // The account's server bases that the server path lies in, holds or
  // equals; empty for an empty path.
  std::map<WinPath, ServerBaseRelation> GetRelatedServerBases(const std::string& accountId,
                                                              const WinPath& serverPath);

  // Destroys the matching handlers with their interfaces, after the walk.
  bool RemoveUsingID(const std::string& accountId);
  std::size_t Remove(const std::string& accountId, const WinPath& localBase, const WinPath& serverBase);

  Iterator End() { return m_handlers.end(); }
  std::size_t Size();
  // The folder sync handler lock, for a caller that uses a found handler
  // under it.
  std::recursive_mutex& Mutex() { return m_mutex; }

 private:
  template <class Match>
  Iterator FindIf(Match match);
  template <class Match>
  std::size_t RemoveIf(Match match);

  std::recursive_mutex m_mutex;
  List m_handlers;
};
