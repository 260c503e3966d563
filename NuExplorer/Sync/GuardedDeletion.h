// The check of a deletion on one side of a pair: an item goes only while it
// still matches its synced-item row; a folder only while every item below
// it matches its own row and none lacks one.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "NuExplorer/Sync/FileAttributeInterface.h"
#include "NuExplorer/Sync/FileAttributesInterface.h"

class GuardedDeletion {
 public:
  enum class Match { Matches, Differs, Gone };

  struct Side {
    // The side's listing (local or server) and the row of a local path.
    FileAttributesInterface& listing;
    std::function<std::unique_ptr<FileAttributeInterface>(const WinPath& localPath)> row;
    // Deletes one item of the side; false when it stays.
    std::function<bool(const WinPath& sidePath)> remove;
    // Drops the rows of a local path and of everything below it.
    std::function<void(const WinPath& localPath)> dropRows;
  };

  explicit GuardedDeletion(Side side) : m_side(std::move(side)) {}

  // Checks the item (sidePath on the side, localPath in the rows). Matches:
  // nothing was changed; the caller deletes it. Differs: what still matched
  // below a folder was deleted one by one with its rows; the rest stays and
  // the rows of the folder and of everything kept below it are dropped.
  // Gone: nothing stands there.
  Match Check(const WinPath& localPath, const WinPath& sidePath);

 private:
  Match Visit(const WinPath& localPath, const WinPath& sidePath, bool top);

  Side m_side;
};
