// Registry requests through the request dispatch, in a temporary machine
// registry (writing it needs root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "Platform/Registry/Registry.h"
#include "commonservice/RequestDispatch.h"
#include "testsupport/TempDir.h"

namespace {

// Feeds registry requests to the dispatch as JSON text and checks the status and error text of the
// reply, then what the registry holds afterwards. Request builds the JSON and Ask reads the reply,
// while Put, Value and KeyExists call the registry API directly, so the setup and the checks do
// not pass through the dispatch. The fixture moves the machine registry into a temporary folder
// before any of these calls and takes the setting back after each test. Case tables run in order
// on one registry, and in some of them a row relies on what an earlier row did.
struct Reply {
  INT32 status = 0;
  std::string errorMsg;
};

// The reply must be JSON with both members in the right type: at() and get() throw otherwise,
// which fails the test.
Reply Ask(const std::string& text) {
  const std::string reply =
      CommonServiceReplyText(std::span<const BYTE>(reinterpret_cast<const BYTE*>(text.data()), text.size()));
  const nlohmann::json json = nlohmann::json::parse(reply);
  return {json.at("status").get<INT32>(), json.at("errorMsg").get<std::string>()};
}

// Sends all seven members whatever the method, because the dispatch reads members that the method
// does not use. Texts must be valid UTF-8, or dump() throws. The default number and text differ
// from the empty values, so a test that cares about the data passes its own.
std::string Request(int method, long long hkey, const std::string& subKey, const std::string& keyName,
                    const std::string& stringValue = "x", long long dwValue = 7) {
  return nlohmann::json{{"protocolType", 3}, {"method", method},           {"hkey", hkey},
                        {"subKey", subKey}, {"keyName", keyName},          {"stringValue", stringValue},
                        {"dwValue", dwValue}}
      .dump();
}

// The root keys as signed 32-bit numbers: 0x80000002 for the local machine less 2^32 is
// -2147483646.
constexpr long long kClassesRoot = -2147483648LL;
constexpr long long kCurrentUser = -2147483647LL;
constexpr long long kLocalMachine = -2147483646LL;
constexpr long long kUsers = -2147483645LL;
// A root for which the refusal text has no name. The expected text shows it widened to 64 bits
// with its sign, 0xffffffff80000004.
constexpr long long kPerformanceData = -2147483644LL;

class RegistryRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip ends SetUp before the root is moved and keeps the test body from running; TearDown
    // still runs.
    if (::geteuid() != 0) GTEST_SKIP() << "the machine registry is written by root only";
    Platform::SetRegistryMachineRoot(m_dir.Path() + "/machine");
  }
  // Runs before m_dir is destroyed, so the registry no longer points into the folder when that
  // goes.
  void TearDown() override { Platform::SetRegistryMachineRoot(""); }

  // Creates the missing keys along the path as well. The size is in bytes with the closing NUL, so
  // "1" takes (1 + 1) * 2 = 4. A failed assertion returns from this helper only, and the calling
  // test goes on.
  static void Put(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& text) {
    ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name.c_str(), REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
  // The value's type and bytes; type REG_NONE when it cannot be read.
  static std::pair<DWORD, std::string> Value(HKEY root, const std::u16string& key, const std::u16string& name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return {REG_NONE, ""};
    DWORD type = REG_NONE;
    // A value longer than 256 bytes fails the query and so reads as REG_NONE.
    BYTE data[256];
    // Holds the buffer's capacity going in and the value's length in bytes coming out.
    DWORD size = sizeof data;
    const LSTATUS s = RegQueryValueExW(opened, name.c_str(), nullptr, &type, data, &size);
    // Closed before the result is looked at, so the handle is released on both ways out.
    RegCloseKey(opened);
    if (s != ERROR_SUCCESS) return {REG_NONE, ""};
    // The length is passed because UTF-16 text has zero bytes inside it, at which a plain C string
    // would end.
    return {type, std::string(reinterpret_cast<char*>(data), size)};
  }
  // Any failure to open counts as absent, a refused access too.
  static bool KeyExists(HKEY root, const std::u16string& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
  }

  testsupport::TempDir m_dir{"kd-cs-registry"};
};

// Methods 1 and 9 get the same refusal on a forbidden path, while 9 on an allowed path gets 18020:
// the path is judged first. Rows with status 0 really write to the temporary registry.
TEST_F(RegistryRequestTest, AllowListDecidesBeforeTheMethod) {
  // The root's name and the subkey follow, the subkey in the letter case in which it was sent.
  const std::string refused = "This registry path cannot be modified: ";
  // The closing backslash is part of the allowed path, so the cases cut it off or add to it to
  // leave the row.
  const std::string ioKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\I/O System\\";
  struct Case {
    std::string request;
    INT32 status;
    std::string errorMsg;
  } cases[] = {
      {Request(1, kCurrentUser, "Software\\Tavvo Cloud", "v"), 5, refused + "HKEY_CURRENT_USER (Software\\Tavvo Cloud)"},
      {Request(9, kCurrentUser, "Software\\Tavvo Cloud", "v"), 5, refused + "HKEY_CURRENT_USER (Software\\Tavvo Cloud)"},
      // Row 1 in other letter case, with further parts, and the key itself.
      {Request(1, kLocalMachine, "SOFTWARE\\TAVVO Cloud\\Kelmo\\Drive", "v"), 0, ""},
      {Request(1, kLocalMachine, "software\\tavvo cloud", "v"), 0, ""},
      // A prefix ends at a key boundary.
      {Request(1, kLocalMachine, "software\\tavvo cloudx\\a", "v"), 5, refused + "HKEY_LOCAL_MACHINE (software\\tavvo cloudx\\a)"},
      {Request(1, kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIconsX", "v"), 5,
       refused + "HKEY_LOCAL_MACHINE (Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIconsX)"},
      {Request(1, kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons\\K\\DefaultLabel", ""), 0, ""},
      // Trust settings lie outside every row.
      {Request(1, kLocalMachine, "SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing", "MakersCA"), 5,
       refused + "HKEY_LOCAL_MACHINE (SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing)"},
      {Request(1, kLocalMachine, "software\\policies\\tavvo cloud\\upgrader", "TrustedHosts"), 5,
       refused + "HKEY_LOCAL_MACHINE (software\\policies\\tavvo cloud\\upgrader)"},
      // Row 3: the exact path with its trailing backslash and the value name as it is.
      {Request(2, kLocalMachine, ioKey, "IoBlockLegacyFsFilters"), 0, ""},
      {Request(2, kLocalMachine, ioKey.substr(0, ioKey.size() - 1), "IoBlockLegacyFsFilters"), 5,
       refused + "HKEY_LOCAL_MACHINE (" + ioKey.substr(0, ioKey.size() - 1) + ")"},
      {Request(2, kLocalMachine, ioKey, "ioblocklegacyfsfilters"), 5, refused + "HKEY_LOCAL_MACHINE (" + ioKey + ")"},
      {Request(2, kLocalMachine, ioKey + "Sub", "IoBlockLegacyFsFilters"), 5, refused + "HKEY_LOCAL_MACHINE (" + ioKey + "Sub)"},
      // The file-type rows of the classes root.
      {Request(1, kClassesRoot, ".orblock\\DefaultIcon", ""), 0, ""},
      {Request(1, kClassesRoot, "QuilletEncryptionFile\\shell\\open\\command", ""), 0, ""},
      {Request(1, kClassesRoot, ".orblockx", ""), 5, refused + "HKEY_CLASSES_ROOT (.orblockx)"},
      // Only the 32-bit forms name predefined keys.
      {Request(1, 2, "software\\tavvo cloud", "v"), 5, refused + "HKEY_0x80000002 (software\\tavvo cloud)"},
      {Request(1, kPerformanceData, "software\\tavvo cloud", "v"), 5,
       refused + "HKEY_0xffffffff80000004 (software\\tavvo cloud)"},
      {Request(1, kUsers, "software\\tavvo cloud", "v"), 5, refused + "HKEY_USERS (software\\tavvo cloud)"},
      // A bad method on an allowed path.
      {Request(9, kLocalMachine, "software\\tavvo cloud", "v"), 18020, "Invalid registry handle request method"},
      {Request(0, kLocalMachine, "software\\tavvo cloud", "v"), 18020, "Invalid registry handle request method"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Reply reply = Ask(c.request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.errorMsg, c.errorMsg);
  }
}

// Method 4 removes a key with everything in it, so a row for a single value must refuse it even
// when the request names that value.
TEST_F(RegistryRequestTest, ARowForOneValueAllowsOnlyThatValuesMethods) {
  // The same path twice, in UTF-16 for the registry API and in UTF-8 for the request. Change both
  // together, or the setup and the requests touch different keys.
  const std::u16string ioKey = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\I/O System\\";
  const std::string io = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\I/O System\\";
  const std::string refused = "This registry path cannot be modified: HKEY_LOCAL_MACHINE (";
  struct Case {
    int method;
    std::string subKey;
    std::string keyName;
    INT32 status;
  } cases[] = {
      // The row naming one value: its value's methods only.
      {1, io, "IoBlockLegacyFsFilters", 0},
      {2, io, "IoBlockLegacyFsFilters", 0},
      {3, io, "IoBlockLegacyFsFilters", 0},
      {4, io, "IoBlockLegacyFsFilters", 5},
      {4, io, "", 5},
      {1, io, "Other", 5},
      {3, io, "Other", 5},
      // A row for every value: every method, the key's deletion included.
      {1, "SOFTWARE\\Tavvo Cloud\\Ops", "v", 0},
      {3, "SOFTWARE\\Tavvo Cloud\\Ops", "v", 0},
      {4, "SOFTWARE\\Tavvo Cloud\\Ops", "v", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + c.subKey + " " + c.keyName);
    // Both values are put back for each case, since method 3 deletes one and would answer 2 if it
    // were already gone. The Ops rows still build on each other: 1 writes the value, 3 deletes it,
    // 4 removes the key.
    Put(HKEY_LOCAL_MACHINE, ioKey, u"IoBlockLegacyFsFilters", u"1");
    Put(HKEY_LOCAL_MACHINE, ioKey, u"Other", u"2");
    const Reply reply = Ask(Request(c.method, kLocalMachine, c.subKey, c.keyName));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.errorMsg, c.status == 5 ? refused + c.subKey + ")" : "");
    // Whatever was asked, the key's other value stays.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, ioKey, u"Other").first, DWORD{REG_SZ});
  }
}

// The key does not exist here, and deleting from a missing key on an allowed path answers 0.
// Status 5 for methods 3 and 4 therefore comes from the path check and not from the registry.
TEST_F(RegistryRequestTest, ThePipeKeyIsOutsideEveryRow) {
  const std::string key = "SOFTWARE\\Policies\\Tavvo Cloud\\Common Service";
  for (int method : {1, 3, 4}) {
    SCOPED_TRACE(method);
    const Reply reply = Ask(Request(method, kLocalMachine, key, "CommonServicePipeKey", "0123456789abcdef"));
    EXPECT_EQ(reply.status, 5);
    EXPECT_EQ(reply.errorMsg, "This registry path cannot be modified: HKEY_LOCAL_MACHINE (" + key + ")");
  }
  // The refused write must not leave an empty key behind either.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Tavvo Cloud\\Common Service"));
}

TEST_F(RegistryRequestTest, ValuesAreWrittenAsTheClientReadsThem) {
  // The two bytes C3 A4 are the UTF-8 form of U+00E4, which must arrive as one UTF-16 unit.
  EXPECT_EQ(Ask(Request(1, kLocalMachine, "Software\\Tavvo Cloud\\Kelmo", "Label", "Drive \xC3\xA4")).status, 0);
  const std::u16string label = u"Drive \u00e4";
  // Seven characters and the NUL make (7 + 1) * 2 = 16 bytes.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Tavvo Cloud\\Kelmo", u"Label"),
            std::make_pair(DWORD{REG_SZ}, std::string(reinterpret_cast<const char*>(label.c_str()),
                                                      (label.size() + 1) * sizeof(char16_t))));
  // An empty text is one NUL character.
  EXPECT_EQ(Ask(Request(1, kLocalMachine, "Software\\Tavvo Cloud\\Kelmo", "Empty", "")).status, 0);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Tavvo Cloud\\Kelmo", u"Empty"),
            std::make_pair(DWORD{REG_SZ}, std::string(2, '\0')));
  // Four bytes; booleans count as numbers for method and data.
  EXPECT_EQ(Ask(Request(2, kLocalMachine, "Software\\Tavvo Cloud\\Kelmo", "Flag", "", 0x01020304)).status, 0);
  // The lowest byte comes first, so 0x01020304 is stored as 04 03 02 01.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Tavvo Cloud\\Kelmo", u"Flag"),
            std::make_pair(DWORD{REG_DWORD}, std::string("\x04\x03\x02\x01", 4)));
  nlohmann::json request = nlohmann::json::parse(Request(2, kLocalMachine, "Software\\Tavvo Cloud\\Kelmo", "On"));
  // Replaces method 2 by true, which reads as 1. The REG_SZ type checked below shows that the text
  // was written and not the number.
  request["method"] = true;
  request["stringValue"] = "yes";
  EXPECT_EQ(Ask(request.dump()).status, 0);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Tavvo Cloud\\Kelmo", u"On").first, DWORD{REG_SZ});
}

TEST_F(RegistryRequestTest, DeletionsOfWhatIsGoneSucceedExceptAMissingValue) {
  // Creates a, b and c in one call. Deleting a\b must take c with it and leave a, whose value
  // "keep" is the witness.
  Put(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\a\\b\\c", u"v", u"1");
  Put(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\a", u"keep", u"1");
  Put(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Values", u"v", u"1");
  // Gives .orblock a subkey, so its deletion has to work on a key that is not empty.
  Put(HKEY_CLASSES_ROOT, u".orblock\\DefaultIcon", u"", u"icon");
  // The order matters: repeated requests show the second deletion of the same thing, which answers
  // 2 for a value but 0 for a key.
  struct Case {
    std::string request;
    INT32 status;
  } cases[] = {
      {Request(3, kLocalMachine, "SOFTWARE\\Tavvo Cloud\\Values", "v"), 0},
      {Request(3, kLocalMachine, "SOFTWARE\\Tavvo Cloud\\Values", "v"), 2},  // the key stays, the value is gone
      {Request(3, kLocalMachine, "SOFTWARE\\Tavvo Cloud\\Missing", "v"), 0},
      {Request(4, kLocalMachine, "software\\tavvo cloud\\a\\b\\", ""), 0},
      {Request(4, kLocalMachine, "software\\tavvo cloud\\a\\b\\", ""), 0},
      {Request(4, kLocalMachine, "software\\tavvo cloud\\none\\b", ""), 0},
      {Request(4, kClassesRoot, ".orblock", ""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Reply reply = Ask(c.request);
    EXPECT_EQ(reply.status, c.status);
    // Status 2 comes without a text too.
    EXPECT_EQ(reply.errorMsg, "");
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\a\\b"));
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\a", u"keep").first, DWORD{REG_SZ});
  // Losing its last value does not remove a key.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Values"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u".orblock"));
}

TEST_F(RegistryRequestTest, AKeyNobodyMayChangeGivesAccessDeniedWithoutText) {
  Put(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Locked\\Child", u"v", u"1");
  // The key's folder without its owner's write permission: the key's access
  // list lets nobody, root included, open it for changes.
  const std::string locked = m_dir.Path() + "/machine/HKLM/k_software/k_tavvo%20cloud/k_locked";
  // Spells out how the registry stores keys on disk: lower case, a "k_" prefix and %20 for a
  // space. It must follow any change of that layout.
  ASSERT_TRUE(std::filesystem::is_directory(locked));
  // Mode bits alone do not stop root, so the refusal has to come from the registry's own access
  // check.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  // The first request removes a child of the locked key, the second a value the key never had: the
  // answer is 5 and not 2, so access is decided before the value is looked up.
  for (const std::string& request : {Request(4, kLocalMachine, "SOFTWARE\\Tavvo Cloud\\Locked\\Child", ""),
                                     Request(3, kLocalMachine, "SOFTWARE\\Tavvo Cloud\\Locked", "v")}) {
    SCOPED_TRACE(request);
    const Reply reply = Ask(request);
    EXPECT_EQ(reply.status, 5);
    // The empty text tells this 5 from the allow list's 5, which names the path.
    EXPECT_EQ(reply.errorMsg, "");
  }
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Locked\\Child"));
  ::chmod(locked.c_str(), 0755);
}

TEST_F(RegistryRequestTest, MissingOrMistypedMembersAnswerTheJsonLibrarysText) {
  // Each request starts out valid and has one member spoiled, so the error can only come from that
  // member.
  nlohmann::json noData = nlohmann::json::parse(Request(1, kLocalMachine, "software\\tavvo cloud", "v"));
  // Method 1 writes the text and not the number, yet it fails without dwValue.
  noData.erase("dwValue");
  nlohmann::json numberKey = nlohmann::json::parse(Request(1, kLocalMachine, "software\\tavvo cloud", "v"));
  numberKey["subKey"] = 5;
  nlohmann::json textMethod = nlohmann::json::parse(Request(1, kLocalMachine, "software\\tavvo cloud", "v"));
  textMethod["method"] = "1";
  struct Case {
    std::string request;
    std::string errorMsg;
  } cases[] = {
      {noData.dump(), "[json.exception.out_of_range.403] key 'dwValue' not found"},
      {numberKey.dump(), "[json.exception.type_error.302] type must be string, but is number"},
      {textMethod.dump(), "[json.exception.type_error.302] type must be number, but is string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Reply reply = Ask(c.request);
    // One status covers every JSON error; only the text tells them apart, and it is the library's
    // own wording.
    EXPECT_EQ(reply.status, 18001);
    EXPECT_EQ(reply.errorMsg, c.errorMsg);
  }
}

}  // namespace
