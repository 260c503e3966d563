/*
 * Keeps the process's list of URL patterns with their factories, and makes an agent for a URL from
 * the newest binding that matches. One mutex guards the list and the id counter, so binding,
 * unbinding and lookup can run on different threads.
 */
#include "Platform/WebView/PageAgent.h"

#include <mutex>
#include <vector>

#include "Platform/WebView/PageAgentBindings.h"

namespace Platform::WebView {

namespace {

struct Binding {
  int id;
  std::u16string pattern;
  PageAgentFactory factory;
};

std::mutex g_lock;
std::vector<Binding> g_bindings;
int g_nextId = 1;

bool Matches(const std::u16string& pattern, const std::u16string& url) {
  const std::u16string bare = url.substr(0, url.find_first_of(u"?#"));
  if (!pattern.empty() && pattern.back() == u'*')
    return bare.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return bare == pattern;
}

}  // namespace

int BindPageAgent(const std::u16string& pattern, PageAgentFactory factory) {
  std::lock_guard lock(g_lock);
  g_bindings.push_back({g_nextId, pattern, std::move(factory)});
  return g_nextId++;
}

void UnbindPageAgent(int id) {
  std::lock_guard lock(g_lock);
  std::erase_if(g_bindings, [id](const Binding& b) { return b.id == id; });
}

std::unique_ptr<PageAgent> MakePageAgent(const std::u16string& url) {
  // Copied under the lock and called after its release, so a factory can itself bind or unbind
  // without deadlocking on g_lock.
  PageAgentFactory factory;
  {
    std::lock_guard lock(g_lock);
    for (auto it = g_bindings.rbegin(); it != g_bindings.rend(); ++it)
      if (Matches(it->pattern, url)) {
        factory = it->factory;
        break;
      }
  }
  return factory ? factory() : nullptr;
}

}  // namespace Platform::WebView
