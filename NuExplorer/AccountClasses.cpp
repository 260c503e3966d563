/*
 * Keeps one process-wide table from type number to account factory. Find and Details::Replace take
 * its mutex for each lookup or change, and a null factory removes the type's entry, after which
 * Find returns null.
 */
#include "NuExplorer/AccountClasses.h"

#include <map>
#include <mutex>

namespace AccountClasses {
namespace {

struct Table {
  std::mutex lock;
  std::map<int, Factory> entries;
};

Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

Factory Find(int type) {
  Table& t = TheTable();
  std::lock_guard lock(t.lock);
  auto it = t.entries.find(type);
  return it == t.entries.end() ? nullptr : it->second;
}

namespace Details {
void Replace(int type, Factory factory) {
  Table& t = TheTable();
  std::lock_guard lock(t.lock);
  if (factory) t.entries[type] = factory;
  else t.entries.erase(type);
}
}  // namespace Details

}  // namespace AccountClasses
