// The FUSE operations of a disk: each one answers the system from the
// events of the disk's CBFS object.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>
#include <sys/types.h>

#include <set>

#include "Platform/Cbfs/OpenFiles.h"

namespace Platform::Cbfs {

const fuse_operations* DiskOperations();

class Storage;
// Closes, with their events, the handles the system never released, and
// frees them; called once the session's workers have ended.
void CloseAbandonedHandles(Storage* storage, std::set<OpenHandle*> handles);

// The process whose request the calling thread serves; 0 outside a request.
pid_t CurrentRequester();

}  // namespace Platform::Cbfs
