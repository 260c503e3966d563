// The FUSE operations of a disk: each one answers the system from the
// events of the disk's CBFS object.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>
#include <sys/types.h>

namespace Platform::Cbfs {

const fuse_operations* DiskOperations();

// The process whose request the calling thread serves; 0 outside a request.
pid_t CurrentRequester();

}  // namespace Platform::Cbfs
