// Pieces shared by the full and the incremental sync runs: the child paths
// of a listed name, the entries of a listing, and the drain of the pair's
// comparison jobs on every exit of a run.
#pragma once

#include "NuExplorer/Sync/FileAttributesInterface.h"
#include "OrbAsync/OrbAsyncJobQueue.h"

// The full path of a listed name below (vf, relative) on the side.
WinPath ChildPath(const FileAttributesInterface& side, VirtualFolder vf, const WinPath& relative,
                  const UniformPathComponent& name);
// The entry of the name, null when the listing has none.
const FileAttributeInterface* EntryOf(const FileAttributesInterface::AttributeMap& map,
                                      const UniformPathComponent& name);
bool IsFolderIn(const FileAttributesInterface::AttributeMap& map, const UniformPathComponent& name);
FileAttributesInterface::Listing EmptyListing();

// The jobs a run queued point into its listings: the run drops and waits
// for them before the listings go, also when it leaves by an exception.
template <class Key>
class ComparisonQueueDrain {
 public:
  ComparisonQueueDrain(OrbAsync::OrbAsyncJobQueue<Key>& queue, const Key& key) : m_queue(queue), m_key(key) {}
  ~ComparisonQueueDrain() {
    m_queue.RemoveQueued(m_key);
    m_queue.WaitIdle(m_key);
  }
  ComparisonQueueDrain(const ComparisonQueueDrain&) = delete;
  ComparisonQueueDrain& operator=(const ComparisonQueueDrain&) = delete;

 private:
  OrbAsync::OrbAsyncJobQueue<Key>& m_queue;
  const Key& m_key;
};
