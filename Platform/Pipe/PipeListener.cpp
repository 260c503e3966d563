#include "Platform/Pipe/PipeListener.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Pipe/PipeObject.h"

namespace Platform::PipeDetail {

Listener::~Listener() {
  if (fd >= 0) ::close(fd);
  // Only our own socket file: a later server may have bound the name anew.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && st.st_ino == inode && st.st_dev == device) ::unlink(path.c_str());
}

std::vector<std::shared_ptr<PipeObject>> Listener::LiveInstances() {
  std::vector<std::shared_ptr<PipeObject>> out;
  {
    std::lock_guard<std::mutex> guard(m);
    for (auto it = instances.begin(); it != instances.end();) {
      auto p = it->lock();
      if (!p) {
        it = instances.erase(it);
        continue;
      }
      out.push_back(std::move(p));
      ++it;
    }
  }
  // A closed instance may outlive its handle for a moment (the I/O thread
  // finishing a handshake with it holds it): it no longer takes a place.
  std::erase_if(out, [](const std::shared_ptr<PipeObject>& p) {
    std::lock_guard<std::mutex> guard(p->m_);
    return p->state_ == PipeObject::kClosed;
  });
  return out;
}

void Listener::Forget(const PipeObject* instance) {
  std::lock_guard<std::mutex> guard(m);
  std::erase_if(instances, [&](const std::weak_ptr<PipeObject>& w) {
    auto p = w.lock();
    return !p || p.get() == instance;
  });
}

}  // namespace Platform::PipeDetail
