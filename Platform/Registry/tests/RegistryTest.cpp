/*
 * Runs the registry calls against hives kept as files in a temporary folder, which SetUp makes and
 * names through the environment and SetRegistryMachineRoot. Tests write through one handle and
 * read through another, through the files or from a second process. For that second process the
 * program starts itself again with KD_REG_HELPER set: a static initializer sees the variable, runs
 * RunHelper and exits with its result before the tests begin. Zero means the job passed, and any
 * other exit code tells which step failed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Registry/Registry.h"
#include "testsupport/Child.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// A second process: this test program started again with KD_REG_HELPER set
// runs one job before main and exits.

std::string Env(const char* name) {
  // Unset and empty variables read the same, so an empty KD_REG_HELPER starts the tests as usual.
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Each byte becomes one UTF-16 unit, which is right for ASCII alone; "é" in UTF-8 would turn into
// two wrong units.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Zero bytes at the start and in the middle, and bytes above 0x7F, would expose code that treats
// the data as text. Helper and tests compare against this same array.
const BYTE kBinary[] = {0x00, 0xFF, 0x10, 0x00, 0x7F, 0x80};

// Each failing step has its own exit code, which is all the parent learns from the return value.
// Keep the codes distinct and non-zero.
int RunHelper(const std::string& job) {
  Platform::SetRegistryMachineRoot(Env("KD_REG_MACHINE"));
  std::u16string key = Wide(Env("KD_REG_KEY"));
  std::string prefix = Env("KD_REG_PREFIX");
  int count = std::atoi(Env("KD_REG_COUNT").c_str());
  HKEY h = nullptr;
  // The "machine" job makes this key too, so its user needs a config folder it can write to, or
  // the helper ends with 10.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != 0) return 10;
  if (job == "write") {
    for (int i = 0; i < count; ++i) {
      std::u16string name = Wide(prefix + std::to_string(i));
      // The parent works out the same product to check the values: with prefix "n", the value n2
      // holds 14.
      DWORD v = static_cast<DWORD>(i) * 7u;
      if (RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != 0) return 11;
    }
    const char16_t text[] = u"from the helper";
    if (RegSetValueExW(h, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text) != 0) return 12;
    if (RegSetValueExW(h, u"Bytes", 0, REG_BINARY, kBinary, sizeof kBinary) != 0) return 13;
  }
  RegCloseKey(h);
  if (job == "machine") {  // run as a user other than root
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker", 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return 20;
    DWORD size = 0;
    // "/opt/kelmo" has 10 characters; with the terminator that is 11 units of 2 bytes, so 22.
    if (RegQueryValueExW(k, u"InstallDir", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size != 22) return 21;
    RegCloseKey(k);
    // Access is refused when the key is opened for writing, before any value is touched.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker", 0, KEY_SET_VALUE, &k) != ERROR_ACCESS_DENIED) return 22;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_ACCESS_DENIED)
      return 23;
    DWORD one = 1;
    if (RegSetKeyValueW(HKEY_CLASSES_ROOT, u"x", u"v", REG_DWORD, &one, 4) != ERROR_ACCESS_DENIED) return 24;
    // A predefined root is used without being opened first, so this call has to check the access
    // by itself.
    if (RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4) != ERROR_ACCESS_DENIED)
      return 25;
    if (SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker") != ERROR_ACCESS_DENIED) return 26;
  }
  return 0;
}

// Runs during static initialization, when objects in other source files may not be built yet, so
// the helper must not lean on them. _Exit ends the process at once, without static destructors or
// exit handlers.
[[maybe_unused]] const int g_helper = [] {
  std::string job = Env("KD_REG_HELPER");
  if (!job.empty()) std::_Exit(RunHelper(job));
  return 0;
}();

// This program again, running the helper job the variables name.
bool StartHelper(testsupport::Child& helper, const std::vector<std::string>& vars,
                 std::optional<uid_t> user = std::nullopt) {
  return helper.Start({.argv = {testsupport::SelfExe()}, .env = vars, .user = user});
}

// ---------------------------------------------------------------------------

class RegistryTest : public ::testing::Test {
 protected:
  // The folders are made before the variables name them. Helpers that are given no XDG_CONFIG_HOME
  // of their own inherit this one, which is how they reach the same user hive as the test.
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-registry");
    ASSERT_FALSE(m_tempDir->Path().empty());
    m_root = m_tempDir->Path();
    for (const char* sub : {"home", "config", "data", "cache", "runtime", "machine"}) fs::create_directory(m_root / sub);
    setenv("HOME", (m_root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    Platform::SetRegistryMachineRoot((m_root / "machine").string());
    Platform::SetRegistryBootId("");
  }
  // Boot id and machine root are process-wide and would carry over into the next test if they were
  // not reset.
  void TearDown() override {
    Platform::SetRegistryBootId("");
    Platform::SetRegistryMachineRoot("");
    fs::remove_all(m_root);
  }

  // A failure is recorded but does not stop the test, and the handle is then null. The caller
  // closes the handle.
  HKEY Create(HKEY root, const char16_t* sub, DWORD options = REG_OPTION_NON_VOLATILE, DWORD* how = nullptr) {
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, sub, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &h, how), ERROR_SUCCESS);
    return h;
  }
  // Any failure of the first call gives "<missing>", a refused read as much as an absent value.
  // The first call learns the size, the second fetches the bytes.
  static std::string Query(HKEY h, const char16_t* name, DWORD* type = nullptr) {
    DWORD size = 0;
    if (RegQueryValueExW(h, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
    std::string bytes(size, '\0');
    EXPECT_EQ(RegQueryValueExW(h, name, nullptr, type, reinterpret_cast<BYTE*>(bytes.data()), &size), ERROR_SUCCESS);
    bytes.resize(size);
    return bytes;
  }
  std::string MachineHive(const char* hive) const { return (m_root / "machine" / hive).string(); }
  // Tests that copy the hive or plant files in it depend on this path, so it has to follow the
  // place where the registry keeps HKCU.
  std::string UserHive() const { return (m_root / "config/kelmodrive/registry/HKCU").string(); }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path m_root;
};

// The length is passed in, so zero bytes inside the data are kept.
std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

TEST_F(RegistryTest, ValueTypesKeepTheirExactBytes) {
  const char16_t sz[] = u"Kelmo";
  const char16_t expand[] = u"%TEMP%\\x";
  // The literal adds one more zero, which makes 9 units, or 18 bytes.
  const char16_t multi[] = u"one\0two\0";  // two strings and the final empty one
  const DWORD dword = 0x12345678u;
  const ULONGLONG qword = 0x0102030405060708ull;
  // Four bytes with no terminator: the store must neither add one nor refuse the value.
  const char16_t unterminated[] = {u'a', u'b'};
  struct Case {
    const char16_t* name;
    DWORD type;
    std::string bytes;
  };
  // The zero-length value must still be found afterwards, with its type, and not count as missing.
  const Case cases[] = {
      {u"Sz", REG_SZ, Bytes(sz, sizeof sz)},
      {u"Expand", REG_EXPAND_SZ, Bytes(expand, sizeof expand)},
      {u"Binary", REG_BINARY, Bytes(kBinary, sizeof kBinary)},
      {u"EmptyBinary", REG_BINARY, std::string()},
      {u"Dword", REG_DWORD, Bytes(&dword, 4)},
      {u"Multi", REG_MULTI_SZ, Bytes(multi, sizeof multi)},
      {u"Qword", REG_QWORD, Bytes(&qword, 8)},
      {u"NoTerminator", REG_SZ, Bytes(unterminated, sizeof unterminated)},
      {u"", REG_SZ, Bytes(sz, sizeof sz)},  // the default value
  };
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Types");
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExW(h, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                             static_cast<DWORD>(c.bytes.size())),
              ERROR_SUCCESS);
  }
  // Closing and opening again makes the comparison go through a new handle, with read access
  // alone.
  RegCloseKey(h);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Types", 0, KEY_QUERY_VALUE, &h), ERROR_SUCCESS);
  for (const Case& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(Query(h, c.name, &type), c.bytes) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(type, c.type);
  }
  EXPECT_EQ(Query(h, nullptr), Bytes(sz, sizeof sz));  // null names the default value too
  RegCloseKey(h);
}

TEST_F(RegistryTest, SmallBufferGivesMoreDataAndTheSizeNeeded) {
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Sizes");
  // With its terminator the text is 601 units, so 1202 bytes, which does not fit the 1024-byte
  // buffer below.
  std::u16string text(600, u'x');
  ASSERT_EQ(RegSetValueExW(h, u"Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  BYTE buffer[1024];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  // Even when the data does not fit, the type and the needed size are reported, so a caller can
  // enlarge its buffer and try again.
  EXPECT_EQ(RegQueryValueExW(h, u"Long", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 1202u);
  EXPECT_EQ(type, REG_SZ);
  // A null buffer makes this a question about the size, so a size of 0 going in is no error.
  size = 0;
  EXPECT_EQ(RegQueryValueExW(h, u"Long", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 1202u);
  // With a buffer but no size the call cannot know how much it may write.
  EXPECT_EQ(RegQueryValueExW(h, u"Long", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(h);
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nothing", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  // The failed open hands out no handle, so there is nothing to close.
  EXPECT_EQ(h, nullptr);
  h = Create(HKEY_CURRENT_USER, u"Software\\Some");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(h, u"Absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(h, u"Absent"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Some\\Absent"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Absent"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(h);
  // Closing twice is reported as an error.
  EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
  // HKEY_USERS is refused as a root, which is a different answer from a key that was not found.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"x", 0, KEY_READ, &h), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheFirstSpelling) {
  DWORD how = 0;
  HKEY a = Create(HKEY_CURRENT_USER, u"Software\\MixedCase\\Sub", 0, &how);
  EXPECT_EQ(how, REG_CREATED_NEW_KEY);
  HKEY b = Create(HKEY_CURRENT_USER, u"SOFTWARE\\mixedcase\\SUB", 0, &how);
  EXPECT_EQ(how, REG_OPENED_EXISTING_KEY);
  DWORD one = 1, two = 2;
  ASSERT_EQ(RegSetValueExW(a, u"Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(b, u"VALUE", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
  // The value written through b shows up through a, so a handle must not hold on to an old copy of
  // its key.
  EXPECT_EQ(Query(a, u"value"), Bytes(&two, 4));

  char16_t name[64];
  // On input this is the room in the buffer with the terminator, on output the length without it.
  // It has to be set again before each call.
  DWORD len = 64;
  ASSERT_EQ(RegEnumValueW(a, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, len), u"Value");
  len = 64;
  // Index 1 is already past the end: "VALUE" replaced the data of "Value" and added no second
  // value.
  EXPECT_EQ(RegEnumValueW(a, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\MIXEDCASE", 0, KEY_READ, &parent), ERROR_SUCCESS);
  len = 64;
  ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, len), u"Sub");
  RegCloseKey(parent);
  RegCloseKey(a);
  RegCloseKey(b);
}

TEST_F(RegistryTest, EnumerationOrderAndNameBuffers) {
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Enum");
  for (const char16_t* sub : {u"b", u"C", u"a", u"_x"}) RegCloseKey(Create(h, sub));
  for (const char16_t* value : {u"zeta", u"Alpha", u"mid"}) {
    // A value with no data may be given as a null pointer with size 0.
    ASSERT_EQ(RegSetValueExW(h, value, 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  }
  std::vector<std::u16string> keys, values;
  char16_t name[16];
  for (DWORD i = 0;; ++i) {
    // The last call left the length of the last name here; without a fresh 16 a longer name could
    // fail to fit.
    DWORD len = 16;
    LSTATUS s = RegEnumKeyExW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(s, ERROR_SUCCESS);
    keys.emplace_back(name, len);
  }
  for (DWORD i = 0;; ++i) {
    DWORD len = 16;
    LSTATUS s = RegEnumValueW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(s, ERROR_SUCCESS);
    values.emplace_back(name, len);
  }
  // The underscore shows which case is compared: it is 0x5F, after "C" (0x43) but before "a"
  // (0x61), so a lower-case comparison would put "_x" first.
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"a", u"b", u"C", u"_x"}));  // upper-case order: A B C _
  // Values come in the order they were written, unlike keys, which are sorted.
  EXPECT_EQ(values, (std::vector<std::u16string>{u"zeta", u"Alpha", u"mid"}));
  DWORD small = 4;  // "zeta" needs 5 with its terminator
  EXPECT_EQ(RegEnumValueW(h, 0, name, &small, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(h);
}

TEST_F(RegistryTest, VolatileKeysAreGoneAfterAReboot) {
  // Changing this id stands in for a restart, so the test can cross a reboot within one process.
  Platform::SetRegistryBootId("boot-1");
  HKEY v = Create(HKEY_CURRENT_USER, u"Software\\Vol", REG_OPTION_VOLATILE);
  HKEY child = nullptr;
  // A lasting key below a volatile one would lose its parent at the next boot, so it is refused.
  EXPECT_EQ(RegCreateKeyExW(v, u"Durable", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &child, nullptr),
            ERROR_CHILD_MUST_BE_VOLATILE);
  RegCloseKey(Create(v, u"Child", REG_OPTION_VOLATILE));
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(v, u"Flag", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  RegCloseKey(v);
  // A lasting key made in the same boot shows that the new id drops the volatile keys and not the
  // whole hive.
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Kept"));

  Platform::SetRegistryBootId("boot-2");
  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vol", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vol\\Child", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kept", 0, KEY_READ, &h), ERROR_SUCCESS);
  RegCloseKey(h);

  // Made again in the new boot, the key starts empty.
  DWORD how = 0;
  h = Create(HKEY_CURRENT_USER, u"Software\\Vol", REG_OPTION_NON_VOLATILE, &how);
  // The remains of the old boot must not count as an existing key, even though the name is the
  // same and the new key is a lasting one.
  EXPECT_EQ(how, REG_CREATED_NEW_KEY);
  EXPECT_EQ(Query(h, u"Flag"), "<missing>");
  char16_t name[16];
  DWORD len = 16;
  EXPECT_EQ(RegEnumKeyExW(h, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(h);
}

TEST_F(RegistryTest, DeletingKeysAndTrees) {
  HKEY top = Create(HKEY_CURRENT_USER, u"Software\\Tree");
  // One call makes the missing parents A and B as well as C.
  RegCloseKey(Create(top, u"A\\B\\C"));
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(top, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyW(top, u"A"), ERROR_ACCESS_DENIED);  // has subkeys
  // Removes C alone, the last part of the path; A and B stay for the steps below.
  EXPECT_EQ(RegDeleteKeyW(top, u"a\\b\\c"), ERROR_SUCCESS);
  HKEY b = nullptr;
  // This handle stays open while its key is deleted, for the check on deleted keys further down.
  ASSERT_EQ(RegOpenKeyExW(top, u"A\\B", 0, KEY_ALL_ACCESS, &b), ERROR_SUCCESS);

  // A link planted in a key folder is removed, never followed.
  fs::path outside = m_root / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "precious") << "keep";
  // The key folders carry a k_ prefix and lower-case names. A still exists here, so the link lies
  // inside the tree that the next call deletes.
  fs::create_directory_symlink(outside, UserHive() + "/k_software/k_tree/k_a/k_link");

  EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);  // keeps the key, drops everything in it
  EXPECT_EQ(Query(top, u"V"), "<missing>");
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tree", 0, KEY_READ, &again), ERROR_SUCCESS);
  RegCloseKey(again);
  EXPECT_EQ(RegOpenKeyExW(top, u"A", 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::exists(outside / "precious"));

  // A handle to a deleted key fails instead of bringing the key back.
  EXPECT_EQ(RegSetValueExW(b, u"X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_KEY_DELETED);
  // Makes sure the refused write did not create the folders again on its way.
  EXPECT_EQ(RegOpenKeyExW(top, u"A", 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
  RegCloseKey(b);

  RegCloseKey(Create(top, u"X\\Y"));
  // Given a path, this call removes the key itself too, while the tree deletion above emptied the
  // key and left it.
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tree", 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
  RegCloseKey(top);
}

TEST_F(RegistryTest, HandleAccessIsChecked) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Access"));
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Access", 0, KEY_QUERY_VALUE, &h), ERROR_SUCCESS);
  DWORD one = 1;
  // The same user may write this key, as the next handle shows; what counts is the access asked
  // for when the handle was opened.
  EXPECT_EQ(RegSetValueExW(h, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  RegCloseKey(h);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Access", 0, KEY_SET_VALUE, &h), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(h, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  DWORD size = 4;
  // The other way round: a handle opened for writing does not give the right to read.
  EXPECT_EQ(RegQueryValueExW(h, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&one), &size), ERROR_ACCESS_DENIED);
  RegCloseKey(h);
}

TEST_F(RegistryTest, MachineHiveIsWritableOnlyByRoot) {
  // Content for HKLM is made in the user's hive and copied over: the format is the same.
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Maker");
  const char16_t dir[] = u"/opt/kelmo";
  ASSERT_EQ(RegSetValueExW(h, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir), sizeof dir), ERROR_SUCCESS);
  RegCloseKey(h);
  // The copy brings the folder of "Software" along, and the machine hive is then opened as
  // "SOFTWARE", which works because names ignore case.
  fs::copy(UserHive(), MachineHive("HKLM"), fs::copy_options::recursive);
  // Another user has to pass through the temporary folder and read the copied files, whatever
  // modes they were created with.
  fs::permissions(m_root, fs::perms(0755));
  for (const auto& e : fs::recursive_directory_iterator(m_root / "machine"))
    fs::permissions(e.path(), fs::perms(e.is_directory() ? 0755 : 0644));

  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker", 0, KEY_QUERY_VALUE, &h), ERROR_SUCCESS);
  EXPECT_EQ(Query(h, u"installdir"), Bytes(dir, sizeof dir));
  RegCloseKey(h);

  // Any other user reads the machine hive and may not change it.
  std::vector<std::string> vars = {"KD_REG_HELPER=machine", "KD_REG_MACHINE=" + (m_root / "machine").string(),
                                   "KD_REG_KEY=Software\\Own", "KD_REG_COUNT=0", "XDG_CONFIG_HOME=" + (m_root / "nobody").string()};
  // Left empty when the tests run without root, since the helper is then an ordinary user already.
  std::optional<uid_t> user;
  if (geteuid() == 0) {
    std::string why;
    // The other user must be able to start this program file; where it cannot, the test is
    // skipped, not failed.
    if (testsupport::RunnablePath(testsupport::kOtherUser, testsupport::SelfExe(), &why).empty()) KD_SKIP_UNPRIVILEGED(why);
    user = testsupport::kOtherUser;
    // The helper first creates a key in its own user hive, so it needs a config folder that it
    // owns.
    fs::create_directory(m_root / "nobody");
    chown((m_root / "nobody").c_str(), *user, *user);
  }
  testsupport::Child helper;
  ASSERT_TRUE(StartHelper(helper, vars, user)) << helper.Describe();
  EXPECT_EQ(helper.Wait(), 0) << helper.Describe();

  // Up to here the test holds for any user. The writes below must succeed, which takes root.
  if (geteuid() != 0) KD_SKIP_UNPRIVILEGED("only root writes the machine hive");
  DWORD one = 1;
  EXPECT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, u"x", u"v", REG_DWORD, &one, 4), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, AnsiFormsConvertNamesAndText) {
  // Five bytes and a terminator go in; four characters and a terminator come out, so 6 bytes
  // become 10.
  const char text[] = "caf\xC3\xA9";  // UTF-8, the default ANSI code page
  ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\Ansi", "Name", REG_SZ, text, sizeof text), ERROR_SUCCESS);
  DWORD four = 4;
  // Text is converted, but a number has to pass through the same ANSI call with its four bytes
  // unchanged.
  ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, "Software\\Ansi", "Num", REG_DWORD, &four, 4), ERROR_SUCCESS);
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\ansi", 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
  const char16_t wide[] = u"caf\u00E9";
  EXPECT_EQ(Query(h, u"Name"), Bytes(wide, sizeof wide));
  EXPECT_EQ(Query(h, u"Num"), Bytes(&four, 4));
  EXPECT_EQ(RegDeleteValueA(h, "NAME"), ERROR_SUCCESS);
  EXPECT_EQ(Query(h, u"Name"), "<missing>");
  RegCloseKey(h);
  EXPECT_EQ(SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\Ansi"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, LongAndUnusualKeyNames) {
  std::u16string longName(200, u'\u00E9');  // 400 bytes of UTF-8: stored under a hashed folder name
  // Used as they are, ".." and "a/b:c*" would lead to other folders, so such names have to be
  // stored in another form.
  for (const std::u16string& name : {longName, std::u16string(u".."), std::u16string(u"a/b:c*"), std::u16string(u"key.dat")}) {
    HKEY h = Create(HKEY_CURRENT_USER, (u"Software\\Odd\\" + name).c_str());
    RegCloseKey(h);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (u"Software\\Odd\\" + name).c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
  }
  HKEY odd = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Odd", 0, KEY_READ, &odd), ERROR_SUCCESS);
  int count = 0;
  // Room for the 200-character name and its terminator. A smaller buffer would end the loop early,
  // because any error stops it.
  std::vector<char16_t> name(300);
  for (DWORD i = 0;; ++i) {
    DWORD len = 300;
    if (RegEnumKeyExW(odd, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ++count;
  }
  // Four names give four keys, so no two of them share a folder.
  EXPECT_EQ(count, 4);
  RegCloseKey(odd);
  // A leading backslash makes the path malformed, which is reported apart from a missing key.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &odd), ERROR_BAD_PATHNAME);
}

TEST_F(RegistryTest, ValuesWrittenByAnotherProcessReadBackExactly) {
  testsupport::Child helper;
  ASSERT_TRUE(StartHelper(helper, {"KD_REG_HELPER=write", "KD_REG_MACHINE=" + (m_root / "machine").string(),
                           "KD_REG_KEY=Software\\Shared", "KD_REG_PREFIX=n", "KD_REG_COUNT=3"}))
      << helper.Describe();
  // The helper must have ended before the hive is read, or its last values might not be there yet.
  ASSERT_EQ(helper.Wait(), 0) << helper.Describe();
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\shared", 0, KEY_READ, &h), ERROR_SUCCESS);
  DWORD type = 0;
  const char16_t text[] = u"from the helper";
  EXPECT_EQ(Query(h, u"text", &type), Bytes(text, sizeof text));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(Query(h, u"bytes", &type), Bytes(kBinary, sizeof kBinary));
  EXPECT_EQ(type, REG_BINARY);
  // The third value, n2, is 2 times 7.
  DWORD fourteen = 14;
  EXPECT_EQ(Query(h, u"n2", &type), Bytes(&fourteen, 4));
  EXPECT_EQ(type, REG_DWORD);
  RegCloseKey(h);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  // The two helpers write 120 numbers with different names, plus Text and Bytes, which both write
  // with the same data, so it does not matter who comes last.
  const int count = 60;
  std::vector<std::string> common = {"KD_REG_HELPER=write", "KD_REG_MACHINE=" + (m_root / "machine").string(),
                                     "KD_REG_KEY=Software\\Busy", "KD_REG_COUNT=" + std::to_string(count)};
  // Works on a copy of the common variables, so each helper gets exactly one prefix.
  auto with = [&](const std::string& prefix) {
    auto vars = common;
    vars.push_back("KD_REG_PREFIX=" + prefix);
    return vars;
  };
  // Both helpers are started before either is waited for, so that their writes can overlap.
  testsupport::Child a, b;
  ASSERT_TRUE(StartHelper(a, with("a"))) << a.Describe();
  ASSERT_TRUE(StartHelper(b, with("b"))) << b.Describe();
  // Meanwhile this process reads: the key is always whole, never torn.
  do {
    HKEY h = nullptr;
    // The key may not exist until the first helper has created it, so a failed open is passed
    // over.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Busy", 0, KEY_READ, &h) == ERROR_SUCCESS) {
      DWORD size = 0;
      LSTATUS s = RegQueryValueExW(h, u"a0", nullptr, nullptr, nullptr, &size);
      // The value may not be written yet, but any other result would mean that the read met a
      // half-written key.
      EXPECT_TRUE(s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND) << s;
      RegCloseKey(h);
    }
  } while (a.Running() || b.Running());
  // Both are waited for before the first check, so a failure of one does not end the test while
  // the other still runs.
  const int exitA = a.Wait(), exitB = b.Wait();
  ASSERT_EQ(exitA, 0) << a.Describe();
  ASSERT_EQ(exitB, 0) << b.Describe();
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Busy", 0, KEY_READ, &h), ERROR_SUCCESS);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < count; ++i) {
      DWORD v = static_cast<DWORD>(i) * 7u;
      std::u16string name = Wide(prefix + std::to_string(i));
      // If one writer stored the key from an old copy, values of the other would be gone and show
      // here as "<missing>".
      EXPECT_EQ(Query(h, name.c_str()), Bytes(&v, 4)) << prefix << i;
    }
  }
  RegCloseKey(h);
}

}  // namespace
