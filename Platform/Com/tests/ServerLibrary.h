// Tests of in-process server libraries: the library loaded as a file
// manager loads it, its exports, and the registry below a key written out
// as lines ("key" and "key = value"), to compare with what a script says.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Exports.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/CodeModule.h"
#include "Platform/Win32/PathMap.h"

namespace com_test {

// Loads a server library and looks up its five exports, which the tests then call through the
// pointers. Nothing here frees the module, so copies of the struct share one loaded library.
struct ServerLibrary {
  HMODULE module = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
  DllInstallFn install = nullptr;
  DllRegisterServerFn registerServer = nullptr;
  DllUnregisterServerFn unregisterServer = nullptr;

  explicit ServerLibrary(const char* nativePath) {
    module = LoadLibraryW(Platform::FromNativePath(nativePath).c_str());
    // A constructor cannot use the ASSERT macros, so a failed load is recorded and the return
    // leaves the export pointers null.
    EXPECT_NE(module, nullptr) << nativePath << ": " << Platform::LastLoadError();
    if (!module) return;
    canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
    getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    install = reinterpret_cast<DllInstallFn>(GetProcAddress(module, "DllInstall"));
    registerServer = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<DllUnregisterServerFn>(GetProcAddress(module, "DllUnregisterServer"));
    EXPECT_TRUE(canUnloadNow && getClassObject && install && registerServer && unregisterServer);
  }

  // Needs a library that loaded, since getClassObject is called unchecked. The caller owns the
  // reference the export hands out and has to release it.
  IClassFactory* Factory(REFCLSID clsid) const {
    void* object = nullptr;
    EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, &object), S_OK);
    return static_cast<IClassFactory*>(object);
  }
};

// Writes a value the way a registration script would, so dumps can be compared with script text;
// other types, and a REG_DWORD that is not four bytes long, become "?".
inline std::u16string ValueText(DWORD type, const std::vector<BYTE>& data) {
  if (type == REG_SZ) {
    std::u16string text;
    // Joins byte pairs low byte first: 41 00 gives 'A'. The bound i + 1 leaves out an odd last
    // byte.
    for (size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return u"s '" + text + u"'";
  }
  if (type == REG_DWORD && data.size() == 4)
    return u"d " + Platform::Utf8ToUtf16(std::to_string(data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24)));
  return u"?";
}

// Every key below root (its path from there) and every value ("path\name =
// s 'text'", "@" the default value), in the registry's order.
inline void DumpKey(HKEY key, const std::u16string& path, std::vector<std::u16string>* lines) {
  // Values come before subkeys. The two lengths go in as buffer sizes and come back as used sizes,
  // so they are set afresh for each call.
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD nameLength = 512;
    DWORD type = 0;
    BYTE data[4096];
    DWORD size = sizeof data;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    // The start key has an empty path, so its own values come out as "\name".
    lines->push_back(path + u"\\" + (nameLength ? std::u16string(name, nameLength) : u"@") + u" = " +
                     ValueText(type, std::vector<BYTE>(data, data + size)));
  }
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD nameLength = 512;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // No separator is put before a first-level key: "Kept", then "Kept\Plain" below it.
    const std::u16string child = path.empty() ? std::u16string(name, nameLength) : path + u"\\" + std::u16string(name, nameLength);
    // Added before the key is opened, so a parent precedes its tree and a key that cannot be
    // opened is still listed.
    lines->push_back(child);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(key, std::u16string(name, nameLength).c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS) {
      DumpKey(opened, child, lines);
      RegCloseKey(opened);
    }
  }
}

// A key that cannot be opened gives the same empty list as a key with nothing in it.
inline std::vector<std::u16string> Dump(HKEY root, const char16_t* subKey) {
  std::vector<std::u16string> lines;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return lines;
  DumpKey(key, u"", &lines);
  RegCloseKey(key);
  return lines;
}

}  // namespace com_test
