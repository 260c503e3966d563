/*
 * Maps request ids to workers, so that a libcurl callback holding just an id can reach its worker.
 * Create must run first: before it NextId gives 0, Add and Remove do nothing and Find returns
 * null. The map holds weak references and does not keep a worker alive.
 */
#include "upgrader/httpclient/RequestRegistry.h"

#include <atomic>
#include <map>
#include <mutex>

#include "upgrader/httpclient/RequestThread.h"

namespace {

struct Registry {
  std::atomic<std::uint64_t> nextId{0};
  std::mutex lock;
  std::map<std::uint64_t, std::weak_ptr<RequestThread>> requests;
};

std::atomic<Registry*> g_registry{nullptr};
std::mutex g_createLock;

}  // namespace

namespace RequestRegistry {

void Create() {
  std::lock_guard<std::mutex> guard(g_createLock);
  // The lock makes callers racing here share one registry.
  if (g_registry.load() == nullptr) g_registry.store(new Registry);  // kept until the process ends
}

std::uint64_t NextId() {
  Registry* registry = g_registry.load();
  // Counts up before returning, so the first id is 1 and 0 stays free to mean no id.
  return registry == nullptr ? 0 : ++registry->nextId;
}

void Add(const std::shared_ptr<RequestThread>& request) {
  Registry* registry = g_registry.load();
  if (registry == nullptr || !request || request->GetId() == 0) return;
  std::lock_guard<std::mutex> guard(registry->lock);
  registry->requests[request->GetId()] = request;
}

void Remove(std::uint64_t id) {
  Registry* registry = g_registry.load();
  if (registry == nullptr) return;
  std::lock_guard<std::mutex> guard(registry->lock);
  registry->requests.erase(id);
}

std::shared_ptr<RequestThread> Find(std::uint64_t id) {
  Registry* registry = g_registry.load();
  if (registry == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(registry->lock);
  auto it = registry->requests.find(id);
  if (it == registry->requests.end()) return nullptr;
  std::shared_ptr<RequestThread> request = it->second.lock();
  // An entry whose worker has ended without Remove is dropped when it is looked up.
  if (!request) registry->requests.erase(it);
  return request;
}

}  // namespace RequestRegistry
