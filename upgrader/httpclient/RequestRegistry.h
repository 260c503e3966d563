// The process-wide registry of requests by id. libcurl's callbacks receive
// only the id and find their request here, so a callback that outlives its
// request finds nothing and aborts instead of touching freed memory.
#pragma once

#include <cstdint>
#include <memory>

class RequestThread;

namespace RequestRegistry {

// Makes the registry unless it exists; it then lives as long as the process.
void Create();
// The next id, from 1; 0 while there is no registry.
std::uint64_t NextId();
void Add(const std::shared_ptr<RequestThread>& request);
void Remove(std::uint64_t id);
std::shared_ptr<RequestThread> Find(std::uint64_t id);

}  // namespace RequestRegistry
