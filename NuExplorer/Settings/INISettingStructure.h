// The settings store: an ordered set of section/key/value entries and its INI
// text form. The entries are ordered by section, key and value, each compared
// by UTF-16 code unit; equal entries are kept once, but one section and key
// may hold several values.
//
// Every operation takes the store's lock, which the settings manager built on
// the store also holds across Save and Load, so one manager can be used from
// several threads.
#pragma once

#include <set>

#include "OrbCommon/LockObject.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbSettingsMgr {

struct SettingEntry {
  CString value;
  CString key;
  CString section;
};

struct SettingEntryOrder {
  bool operator()(const SettingEntry& a, const SettingEntry& b) const;
};

class INISettingStructure {
 public:
  INISettingStructure();
  ~INISettingStructure();
  INISettingStructure(const INISettingStructure&) = delete;
  INISettingStructure& operator=(const INISettingStructure&) = delete;

  // Adds the entries of the raw text (in the thread's ANSI code page): CR and
  // LF end lines, "[name" + any last character starts a section, "key=value"
  // lines inside a section are entries (nothing trimmed), anything else is
  // dropped. 0 when there is no raw text.
  int Parse();
  // "[section]\r\n" before each section's first entry, "key=value\r\n" for
  // every entry, in set order.
  CString Serialize() const;

  // The smallest value of the section and key; 1 only for "true" and "Y".
  int GetBool(CString section, CString key, int defaultValue) const;
  CString GetString(CString section, CString key, CString defaultValue) const;
  // Replace the smallest value of the section and key (or add one).
  void SetBool(CString section, CString key, int value);
  void SetString(CString section, CString key, CString value);

  // The deciphered file text while Parse reads it.
  const BYTE* m_pRawText;
  INT32 m_nRawLength;
  std::set<SettingEntry, SettingEntryOrder> m_entries;

  // For callers that change the store and save as one step.
  OrbCommon::CLockObject& StoreLock() const { return m_storeLock; }

 protected:
  mutable OrbCommon::CLockObject m_storeLock;

 private:
  const SettingEntry* Find(const CString& section, const CString& key) const;
};

}  // namespace OrbSettingsMgr
