// How the processor and the transactions enter their own local changes into
// the owner's self-change registry.
#pragma once

#include <initializer_list>
#include <vector>

#include "NuExplorer/Sync/SelfChangeRegistry.h"
#include "NuExplorer/Sync/SyncFolderOwner.h"

namespace SelfChange {

constexpr std::uint32_t kOwnChangeMs = 1000;
constexpr std::uint32_t kDownloadFileMs = 5000;

inline SelfChangeRegistry* RegistryOf(SyncFolderOwner* owner) {
  return owner ? &owner->GetSelfChangeRegistry() : nullptr;
}

// Add(path, 0), the change, Finish(path, duration), also when it throws.
template <class Fn>
auto Bracket(SyncFolderOwner* owner, const OrbFileSystem::WinPath& path, std::uint32_t durationMs, Fn&& change) {
  SelfChangeRegistry* registry = RegistryOf(owner);
  if (registry) registry->Add(path, 0);
  struct Finish {
    SelfChangeRegistry* registry;
    const OrbFileSystem::WinPath& path;
    std::uint32_t durationMs;
    ~Finish() {
      if (registry) registry->Finish(path, durationMs);
    }
  } finish{registry, path, durationMs};
  return change();
}

// Add(p, 0) for every path, the rename, then in one hold Remove(p) and
// Add(p, 1000) for every path; also when it throws.
template <class Fn>
auto RenameBracket(SyncFolderOwner* owner, const std::vector<OrbFileSystem::WinPath>& paths, Fn&& rename) {
  SelfChangeRegistry* registry = RegistryOf(owner);
  if (registry)
    for (const auto& p : paths) registry->Add(p, 0);
  struct Finish {
    SelfChangeRegistry* registry;
    const std::vector<OrbFileSystem::WinPath>& paths;
    ~Finish() {
      if (!registry) return;
      registry->Locked([&](SelfChangeRegistry& r) {
        for (const auto& p : paths) {
          r.Remove(p);
          r.Add(p, kOwnChangeMs);
        }
      });
    }
  } finish{registry, paths};
  return rename();
}

}  // namespace SelfChange
