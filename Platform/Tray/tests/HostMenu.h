// A host's reading of a dbusmenu object, for tray icon tests: item
// properties as "name=value ..." and the layout as one line an item,
// children indented under their item.
#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

namespace traytest {

// a{sv} as "name=value ..." in the order sent.
inline std::string Properties(sd_bus_message* m) {
  std::string text;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return "?";
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    sd_bus_message_read(m, "s", &name);
    char type = 0;
    const char* contents = nullptr;
    sd_bus_message_peek_type(m, &type, &contents);
    sd_bus_message_enter_container(m, 'v', contents);
    std::string value;
    if (contents[0] == 's') {
      const char* s = nullptr;
      sd_bus_message_read(m, "s", &s);
      value = s;
    } else if (contents[0] == 'b') {
      int b = 0;
      sd_bus_message_read(m, "b", &b);
      value = b ? "1" : "0";
    } else if (contents[0] == 'i') {
      int i = 0;
      sd_bus_message_read(m, "i", &i);
      value = std::to_string(i);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
    text += (text.empty() ? "" : " ") + std::string(name) + "=" + value;
  }
  sd_bus_message_exit_container(m);
  return text;
}

// (ia{sv}av) as "id props" lines, children indented under their item.
inline void Layout(sd_bus_message* m, std::vector<std::string>& lines, const std::string& indent = "") {
  if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) return;
  int id = -1;
  sd_bus_message_read(m, "i", &id);
  lines.push_back(indent + std::to_string(id) + " " + Properties(m));
  sd_bus_message_enter_container(m, 'a', "v");
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    Layout(m, lines, indent + "  ");
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
}

// GetLayout of the menu at path of the bus name; "error <name>" on failure.
inline std::vector<std::string> ReadLayout(sd_bus* host, const std::string& name, const std::string& path,
                                           int parent = 0, int depth = -1, const std::vector<const char*>& names = {},
                                           unsigned* revision = nullptr) {
  std::vector<std::string> lines;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(host, &call, name.c_str(), path.c_str(), "com.canonical.dbusmenu",
                                         "GetLayout");
  if (r >= 0) r = sd_bus_message_append(call, "ii", parent, depth);
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "s");
  for (const char* property : names)
    if (r >= 0) r = sd_bus_message_append(call, "s", property);
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_call(host, call, 0, &error, &reply);
  if (r >= 0) {
    unsigned rev = 0;
    sd_bus_message_read(reply, "u", &rev);
    if (revision) *revision = rev;
    Layout(reply, lines);
  } else {
    lines.push_back(std::string("error ") + (error.name ? error.name : std::to_string(r)));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return lines;
}

}  // namespace traytest
