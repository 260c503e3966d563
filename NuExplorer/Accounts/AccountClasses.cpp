#include "NuExplorer/Accounts/AccountClasses.h"

#include <map>
#include <mutex>

namespace AccountClasses {
namespace {

// Classes put in place of the built-in ones.
struct Table {
  std::mutex lock;
  std::map<int, Factory> entries;
};

Table& TheTable() {
  static Table table;
  return table;
}

// The account class of each type the program signs in to.
const std::map<int, Factory>& BuiltInClasses() {
  static const std::map<int, Factory> classes;
  return classes;
}

}  // namespace

Factory Find(int type) {
  {
    Table& t = TheTable();
    std::lock_guard lock(t.lock);
    if (auto it = t.entries.find(type); it != t.entries.end()) return it->second;
  }
  auto it = BuiltInClasses().find(type);
  return it == BuiltInClasses().end() ? nullptr : it->second;
}

void Register(int type, Factory factory) { Details::Replace(type, factory); }

namespace Details {
void Replace(int type, Factory factory) {
  Table& t = TheTable();
  std::lock_guard lock(t.lock);
  if (factory) t.entries[type] = factory;
  else t.entries.erase(type);
}
}  // namespace Details

}  // namespace AccountClasses
