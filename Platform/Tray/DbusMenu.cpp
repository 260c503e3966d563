/*
 * Serves a menu model over D-Bus to the hosts that draw it, and turns their clicks into WM_COMMAND
 * messages for the owner window. Set flattens the model into nodes, compares them with the served
 * ones and notes what changed; Flush later sends at most one signal for it. The handlers in the
 * vtable answer from the same State, whose mutex guards the nodes, the ids and the pending
 * changes. Set never touches the bus, while Attach and Flush do, and Attach has to come first
 * because it stores the path that signals carry.
 */
#include "Platform/Tray/DbusMenu.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"

namespace Platform::Tray {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";
constexpr const char* kInvalid = "org.freedesktop.DBus.Error.InvalidArgs";

// One item in served form, in depth-first order; node 0 is the root.
struct Node {
  int id = 0;
  MenuItem item;  // without its children
  std::string label;
  std::vector<size_t> children;  // places in the order

  // Ids, nesting and separators make the shape. When they agree, a change can be told as
  // properties of known ids; otherwise hosts must read the layout again.
  bool SameShape(const Node& other) const {
    return id == other.id && children == other.children && item.separator == other.item.separator;
  }
};

// Ids above every command (WM_COMMAND carries 16 bits) for the items
// without a command of their own.
constexpr int kPlaceIds = 0x10000;

// dbusmenu labels mark mnemonics with '_': a plain one is doubled.
std::string Label(const std::u16string& text) {
  std::string label;
  // Going byte by byte is sound in UTF-8, where no byte of a longer sequence equals '_'. "a_b"
  // becomes "a__b".
  for (char c : Utf16ToUtf8(text)) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

// Appends items below parent in depth-first order. For A (with child B) and C the order is root 0,
// A 1, B 2, C 3; the root's children are 1 and 3, A's is 2. Parents are passed as places, not
// references, because push_back may move the nodes.
void Flatten(const std::vector<MenuItem>& items, size_t parent, std::vector<Node>& nodes) {
  for (const MenuItem& item : items) {
    const size_t id = nodes.size();
    nodes[parent].children.push_back(id);
    Node node;
    node.item = item;
    // The tree lives in Node::children alone, so comparing two items in Set sees only the item
    // itself, not its descendants.
    node.item.children.clear();
    node.label = Label(item.label);
    nodes.push_back(std::move(node));
    Flatten(item.children, id, nodes);
  }
}

// An item's id is its command where no other item has that command, so a
// host's click from before a change never posts another item's command;
// else a number of its place.
std::vector<Node> Nodes(const MenuModel& model) {
  std::vector<Node> nodes(1);
  Flatten(model.items, 0, nodes);
  // Counted over the whole menu first, since an item cannot know whether a later one repeats its
  // command.
  std::map<UINT, int> uses;
  for (const Node& node : nodes)
    if (!node.item.separator && node.item.command) ++uses[node.item.command];
  for (size_t place = 1; place < nodes.size(); ++place) {
    const MenuItem& item = nodes[place].item;
    // With command 40 at place 1 and command 41 at places 2 and 3, the ids are 40, 65538 and
    // 65539. Place numbers start above 65536, so they cannot meet a command used as an id.
    const bool own = !item.separator && item.command && item.command < kPlaceIds && uses[item.command] == 1;
    nodes[place].id = own ? static_cast<int>(item.command) : kPlaceIds + static_cast<int>(place);
  }
  return nodes;
}

// Reads one "as" and appends to out. A read returns 0 at the end of the array, which ends the loop
// without an error. The strings are copied because s points into the message.
int ReadStrings(sd_bus_message* m, std::vector<std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  const char* s = nullptr;
  while ((r = sd_bus_message_read(m, "s", &s)) > 0) out.emplace_back(s);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int ReadInts(sd_bus_message* m, std::vector<int>& out) {
  const void* data = nullptr;
  size_t size = 0;
  const int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  const auto* ints = static_cast<const std::int32_t*>(data);
  // The size is in bytes, so 12 bytes give three numbers. The array belongs to the message and is
  // copied out of it.
  out.assign(ints, ints + size / sizeof(std::int32_t));
  return 0;
}

int AppendInts(sd_bus_message* m, const std::vector<int>& ints) {
  const std::vector<std::int32_t> values(ints.begin(), ints.end());
  return sd_bus_message_append_array(m, 'i', values.data(), values.size() * sizeof(std::int32_t));
}

// A property's name and value: text ('s'), truth ('b') or number ('i').
struct Property {
  const char* name;
  char type;
  std::string text;
  int number;

  int Append(sd_bus_message* m) const {
    // A variant is appended as its signature and then the value. Truth values travel as int, which
    // is what sd-bus expects for 'b'.
    const char signature[] = {type, 0};
    if (type == 's') return sd_bus_message_append(m, "v", signature, text.c_str());
    return sd_bus_message_append(m, "v", signature, number);
  }
};

}  // namespace

// The object behind the vtable: each handler gets it as its user data. The helpers Known, At,
// PropertiesOf, AppendProperties, AppendLayout and CommandOf take no lock, so their callers must
// hold the mutex.
struct DbusMenu::State {
  Wanted wanted;
  std::string path;
  std::mutex mutex;
  HWND owner = nullptr;
  // The root exists from the start, so a host that asks for item 0 before the first Set gets an
  // empty menu instead of an error.
  std::vector<Node> nodes = std::vector<Node>(1);
  std::map<int, size_t> places{{0, 0}};  // by id
  std::uint32_t revision = 1;
  bool layoutDue = false;
  std::set<int> propertiesDue;

  sd_bus_message* Signal(sd_bus* bus);

  static State& Of(void* self) { return *static_cast<State*>(self); }

  bool Known(int id) const { return places.count(id) != 0; }
  // Only for ids that passed Known; map::at throws for others.
  const Node& At(int id) const { return nodes[places.at(id)]; }

  // Node id's properties as hosts read them.
  std::vector<Property> PropertiesOf(int id) const {
    const Node& node = At(id);
    const MenuItem& item = node.item;
    std::vector<Property> props;
    // A separator has only its type and visibility; the root gets neither a label nor the visible
    // flag. The toggle properties appear only on items that can be checked.
    if (id != 0 && item.separator) {
      props.push_back({"type", 's', "separator", 0});
    } else if (id != 0) {
      props.push_back({"label", 's', node.label, 0});
      props.push_back({"enabled", 'b', {}, item.enabled});
      if (item.checkable) {
        props.push_back({"toggle-type", 's', "checkmark", 0});
        props.push_back({"toggle-state", 'i', {}, item.checked});
      }
    }
    if (id != 0) props.push_back({"visible", 'b', {}, item.visible});
    if (!node.children.empty()) props.push_back({"children-display", 's', "submenu", 0});
    return props;
  }

  // The a{sv} of node id's properties (only those named, when names are given).
  int AppendProperties(sd_bus_message* m, int id, const std::vector<std::string>& names) const {
    // Once r is negative, every further append is skipped and the first error is returned.
    // AppendLayout and the replies below work the same way.
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const Property& p : PropertiesOf(id)) {
      if (!names.empty() && std::find(names.begin(), names.end(), p.name) == names.end()) continue;
      if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
      if (r >= 0) r = sd_bus_message_append(m, "s", p.name);
      if (r >= 0) r = p.Append(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // (ia{sv}av) of node id, its children depth levels down (all below -1).
  int AppendLayout(sd_bus_message* m, int id, int depth, const std::vector<std::string>& names) const {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = AppendProperties(m, id, names);
    // Opened even when depth is 0, because the signature demands the array; it then stays empty.
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (depth != 0)
      for (size_t child : At(id).children) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        // With depth 1 the children are written with depth 0 and carry none of their own. A
        // negative depth is passed on as -1 and never runs out.
        if (r >= 0) r = AppendLayout(m, nodes[child].id, depth < 0 ? -1 : depth - 1, names);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // The command a "clicked" on id posts; 0 for an item that cannot be chosen.
  UINT CommandOf(int id) const {
    if (id <= 0 || !Known(id)) return 0;
    const Node& node = At(id);
    // A submenu's own entry counts as not choosable, even if it has a command.
    if (node.item.separator || !node.item.enabled || !node.item.visible || !node.children.empty()) return 0;
    return node.item.command;
  }

  static int GetLayout(sd_bus_message* call, void* self, sd_bus_error* error) {
    State& s = Of(self);
    std::int32_t parent = 0, depth = -1;
    std::vector<std::string> names;
    int r = sd_bus_message_read(call, "ii", &parent, &depth);
    if (r >= 0) r = ReadStrings(call, names);
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r < 0) return r;
    {
      std::lock_guard lock(s.mutex);
      if (!s.Known(parent)) {
        sd_bus_message_unref(reply);
        // Sets the error and returns a negative number, from which sd-bus makes the error reply.
        return sd_bus_error_setf(error, kInvalid, "No menu item %d", parent);
      }
      // Written under the same lock as the layout, so the revision a host receives belongs to the
      // tree that follows it.
      r = sd_bus_message_append(reply, "u", s.revision);
      if (r >= 0) r = s.AppendLayout(reply, parent, depth, names);
    }
    // Without a bus given, sd-bus sends the reply on the one the message belongs to. This happens
    // after the lock is released.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int GetGroupProperties(sd_bus_message* call, void* self, sd_bus_error*) {
    State& s = Of(self);
    std::vector<int> ids;
    std::vector<std::string> names;
    int r = ReadInts(call, ids);
    if (r >= 0) r = ReadStrings(call, names);
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r < 0) return r;
    {
      std::lock_guard lock(s.mutex);
      // No ids means all of them, the root included.
      if (ids.empty())
        for (const Node& node : s.nodes) ids.push_back(node.id);
      r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
      for (int id : ids) {
        if (!s.Known(id)) continue;  // as hosts expect: unknown ids are left out
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply, "i", id);
        if (r >= 0) r = s.AppendProperties(reply, id, names);
        if (r >= 0) r = sd_bus_message_close_container(reply);
      }
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int GetProperty(sd_bus_message* call, void* self, sd_bus_error* error) {
    State& s = Of(self);
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(call, "is", &id, &name);
    if (r < 0) return r;
    Property found{};
    bool known, has = false;
    {
      std::lock_guard lock(s.mutex);
      known = s.Known(id);
      if (known)
        for (const Property& p : s.PropertiesOf(id))
          if (std::string(name) == p.name) {
            // Copied so that the reply can be built without the lock. The name stays valid because
            // it points to a string literal.
            found = p;
            has = true;
          }
    }
    if (!known) return sd_bus_error_setf(error, kInvalid, "No menu item %d", id);
    if (!has) return sd_bus_error_setf(error, kInvalid, "Menu item %d has no property %s", id, name);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = found.Append(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // Posts each "clicked" among events (id, event id) to the owner, after
  // the lock is let go; the ids that are unknown or cannot take the event.
  std::vector<int> Handle(const std::vector<std::pair<int, std::string>>& events) {
    std::vector<int> errors;
    std::vector<UINT> commands;
    HWND target;
    {
      std::lock_guard lock(mutex);
      // Taken together with the commands, so all of them go to the window that owned the menu when
      // they were looked up.
      target = owner;
      for (const auto& [id, event] : events) {
        if (id < 0 || !Known(id)) {
          errors.push_back(id);
        } else if (event == "clicked") {
          const UINT command = CommandOf(id);
          // Without an owner window a click counts as an error too, and so does one on the root,
          // for which CommandOf gives 0.
          if (command && target) commands.push_back(command);
          else errors.push_back(id);
        }
        // "hovered", "opened", "closed": nothing to do.
      }
    }
    for (UINT command : commands) PostMessageW(target, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    return errors;
  }

  static int ReadEvent(sd_bus_message* call, std::vector<std::pair<int, std::string>>& events) {
    std::int32_t id = 0;
    const char* event = nullptr;
    std::uint32_t time = 0;
    int r = sd_bus_message_read(call, "is", &id, &event);
    // The event's data and time are not used but must be consumed: EventGroup can leave the struct
    // only once it has been read to its end.
    if (r > 0) r = sd_bus_message_skip(call, "v");
    if (r >= 0) r = sd_bus_message_read(call, "u", &time);
    if (r > 0) events.emplace_back(id, event);
    return r;
  }

  static int Event(sd_bus_message* call, void* self, sd_bus_error* error) {
    std::vector<std::pair<int, std::string>> events;
    const int r = ReadEvent(call, events);
    if (r < 0) return r;
    // Only one event was read, so any error is about events[0].
    if (!Of(self).Handle(events).empty())
      return sd_bus_error_setf(error, kInvalid, "Menu item %d cannot take \"%s\"", events[0].first,
                               events[0].second.c_str());
    return sd_bus_reply_method_return(call, "");
  }

  static int EventGroup(sd_bus_message* call, void* self, sd_bus_error* error) {
    std::vector<std::pair<int, std::string>> events;
    int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
    // Entering returns 0 after the last struct and ends the loop. All events are read before any
    // is handled, so a malformed group posts nothing.
    while (r >= 0 && (r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
      r = ReadEvent(call, events);
      if (r >= 0) r = sd_bus_message_exit_container(call);
    }
    if (r >= 0) r = sd_bus_message_exit_container(call);
    if (r < 0) return r;
    const std::vector<int> errors = Of(self).Handle(events);
    // The call fails only if every event did. With three events and one bad id, two are handled
    // and the reply lists the bad one; an empty group gets an empty list.
    if (!events.empty() && errors.size() == events.size())
      return sd_bus_error_setf(error, kInvalid, "No menu item takes these events");
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = AppendInts(reply, errors);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // Asks the owner for a fresh model (no wait: a change comes as a signal);
  // the ids that are unknown.
  std::vector<int> AboutToShowIds(const std::vector<int>& ids) {
    std::vector<int> errors;
    {
      std::lock_guard lock(mutex);
      for (int id : ids)
        if (!Known(id)) errors.push_back(id);
    }
    // Called without the lock, because the mutex is not recursive and a callback that calls Set at
    // once would deadlock. One known id is enough; with none, or an empty list, the owner is not
    // asked.
    if (errors.size() < ids.size() && wanted) wanted();
    return errors;
  }

  static int AboutToShow(sd_bus_message* call, void* self, sd_bus_error* error) {
    std::int32_t id = 0;
    const int r = sd_bus_message_read(call, "i", &id);
    if (r < 0) return r;
    if (!Of(self).AboutToShowIds({id}).empty()) return sd_bus_error_setf(error, kInvalid, "No menu item %d", id);
    return sd_bus_reply_method_return(call, "b", 0);
  }

  static int AboutToShowGroup(sd_bus_message* call, void* self, sd_bus_error*) {
    std::vector<int> ids;
    int r = ReadInts(call, ids);
    if (r < 0) return r;
    const std::vector<int> errors = Of(self).AboutToShowIds(ids);
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    // The first list, of items needing an update, is always empty; the second holds the unknown
    // ids. Unlike AboutToShow, this call does not fail when all ids are unknown.
    if (r >= 0) r = AppendInts(reply, {});
    if (r >= 0) r = AppendInts(reply, errors);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int Version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 3u);
  }

  // Serves two properties, told apart by name: Status is "normal", and TextDirection, the only
  // other one registered with it, is "ltr".
  static int Text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    return sd_bus_message_append(reply, "s", std::string(property) == "Status" ? "normal" : "ltr");
  }

  static int IconThemePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    return sd_bus_message_append(reply, "as", 0);
  }
};

namespace {

using S = DbusMenu::State;

// Each signature must match what its handler reads and appends. GetLayout, for instance, reads
// "ii" and then "as", and appends "u" and the layout struct.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", &S::Version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", &S::Text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &S::Text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", &S::IconThemePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &S::GetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", &S::GetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", &S::GetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", &S::Event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &S::EventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", &S::AboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &S::AboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

}  // namespace

DbusMenu::DbusMenu(Wanted wanted) : m_state(std::make_unique<State>()) { m_state->wanted = std::move(wanted); }

DbusMenu::~DbusMenu() = default;

int DbusMenu::Attach(sd_bus* bus, const char* path) {
  m_state->path = path;
  // Registers the State by raw pointer and keeps no slot, so the registration lasts as long as the
  // bus. The bus must not dispatch calls to this path after the menu is destroyed. Negative on
  // failure.
  return sd_bus_add_object_vtable(bus, nullptr, path, kInterface, kVtable, m_state.get());
}

// Replaces the served menu and returns whether hosts would see a difference. The owner is taken
// over in any case, also when the result is false. Nothing is sent until Flush.
bool DbusMenu::Set(const MenuModel& model) {
  // Built before locking, so bus calls wait only for the comparison and the swap.
  std::vector<Node> nodes = Nodes(model);
  std::lock_guard lock(m_state->mutex);
  State& s = *m_state;
  s.owner = model.owner;
  bool sameShape = nodes.size() == s.nodes.size();
  for (size_t i = 0; sameShape && i < nodes.size(); ++i) sameShape = nodes[i].SameShape(s.nodes[i]);
  bool changed = !sameShape;
  if (sameShape) {
    for (size_t i = 1; i < nodes.size(); ++i)
      if (!(nodes[i].item == s.nodes[i].item)) {
        // If only the text of command 40 changes, id 40 is noted and the revision stays. A changed
        // command usually changes the id and so lands in the other branch.
        s.propertiesDue.insert(nodes[i].id);
        changed = true;
      }
  } else {
    ++s.revision;
    s.layoutDue = true;
    // The new layout brings all properties with it, and the noted ids may no longer exist.
    s.propertiesDue.clear();
  }
  s.nodes = std::move(nodes);
  s.places.clear();
  for (size_t place = 0; place < s.nodes.size(); ++place) s.places[s.nodes[place].id] = place;
  return changed;
}

// Sends what has gathered since the last call; several Sets in between make one signal. Does
// nothing when there was no change.
void DbusMenu::Flush(sd_bus* bus) {
  sd_bus_message* signal = m_state->Signal(bus);
  if (signal) sd_bus_send(bus, signal, nullptr);
  sd_bus_message_unref(signal);
}

// The signal of what changed since the last one, null when nothing did.
sd_bus_message* DbusMenu::State::Signal(sd_bus* bus) {
  State& s = *this;
  sd_bus_message* signal = nullptr;
  std::lock_guard lock(s.mutex);
  int r = 0;
  // A due layout wins over property changes noted after it, since hosts that read the layout again
  // get those as well.
  if (s.layoutDue) {
    r = sd_bus_message_new_signal(bus, &signal, s.path.c_str(), kInterface, "LayoutUpdated");
    // The 0 is the root's id: the whole tree is to be read again.
    if (r >= 0) r = sd_bus_message_append(signal, "ui", s.revision, 0);
  } else if (!s.propertiesDue.empty()) {
    r = sd_bus_message_new_signal(bus, &signal, s.path.c_str(), kInterface, "ItemsPropertiesUpdated");
    if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "(ia{sv})");
    // Each id is still known here, because Set notes ids only while the shape stays the same and
    // empties the list when it changes.
    for (int id : s.propertiesDue) {
      if (r >= 0) r = sd_bus_message_open_container(signal, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(signal, "i", id);
      if (r >= 0) r = s.AppendProperties(signal, id, {});
      if (r >= 0) r = sd_bus_message_close_container(signal);
    }
    if (r >= 0) r = sd_bus_message_close_container(signal);
    if (r >= 0) r = sd_bus_message_append(signal, "a(ias)", 0);
  }
  s.layoutDue = false;
  s.propertiesDue.clear();
  // Unref returns null, so a signal that could not be built is released and the caller sees the
  // same as for no change.
  return r >= 0 ? signal : sd_bus_message_unref(signal);
}

}  // namespace Platform::Tray
