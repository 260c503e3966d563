// The context-menu handler as the file manager drives it: a selection in a
// data object, the menu it adds to, the command it sends; against a real
// main pipe server that answers with bytes the hub's classes write, and a
// temporary folder mapped as W:.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "NuCommon/ProductRegistryKey.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellExtensionMessage.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "NuExplorer/ExplorerManager/ShellMessages/tests/ArchiveBytes.h"
#include "NuExplorer/ExplorerManager/ShellMessages/tests/MainPipeStandIn.h"
#include "OrbCommon/Registry.h"
#include "contextmenu/ContextMenuProcess.h"
#include "contextmenu/DriveAreaNames.h"
#include "contextmenu/RightClickMenu.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

using namespace shell_test;
using Records = std::map<std::u16string, ShellItemAttribute>;

// A copy of what the tests compare; the submenu handle is reduced to whether there is one.
struct MenuEntry {
  UINT type = 0;
  UINT id = 0;
  bool submenu = false;
  HBITMAP bitmap = nullptr;
  std::u16string text;
};

std::vector<MenuEntry> Entries(HMENU menu) {
  std::vector<Platform::MenuDetail::ItemView> items;
  HBRUSH background = nullptr;
  Platform::MenuDetail::Snapshot(menu, &items, &background);
  std::vector<MenuEntry> entries;
  for (const auto& item : items)
    entries.push_back({item.type, item.id, item.submenu != nullptr, item.bitmap, item.text});
  return entries;
}

// Texts in menu order, so comparing the result also checks the order of the items.
std::vector<std::u16string> Labels(HMENU submenu) {
  std::vector<std::u16string> labels;
  for (const MenuEntry& entry : Entries(submenu)) labels.push_back(entry.text);
  return labels;
}

bool Contains(const FrameBytes& bytes, const Bytes& part) {
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// A data object that fails the way a broken caller would: by throwing.
class ThrowingDataObject : public IDataObject {
 public:
  HRESULT GetData(FORMATETC*, STGMEDIUM*) override { throw std::runtime_error("broken"); }
  // Answers yes, so a caller that asks first still goes on to the GetData that throws.
  HRESULT QueryGetData(FORMATETC*) override { return S_OK; }
};

// Each test gets its own folders, registry setting and pipe server. Tests fill m_records to decide
// which attributes the server reports, then drive a handler through its COM interfaces as a file
// manager would.
class RightClickMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the language is written and the server starts, so anything these keep under the
    // two directories lands in temporary folders.
    m_env.push_back(std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", m_runtime.Path().c_str()));
    m_env.push_back(std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", m_config.Path().c_str()));
    SetLanguage(1033);
    Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(m_drive.Path()));
    // Only folders are created. Files such as a.png don't exist on the disk, yet the tests expect
    // them to be treated as files.
    for (const char* folder : {"My Drive/Docs", "Message/Room/Sub", "Collaborative Drive/Team/Sub",
                               "Collaborative Drive/Folder/Sub"})
      std::filesystem::create_directories(m_drive.File(folder));
    m_main = std::make_unique<MainPipeStandIn>();
    m_main->SetReplier([this](const FrameBytes& request) { return Answer(request); });
  }
  void TearDown() override {
    // The server goes first because its replier uses m_records and m_recordsLock, which are
    // declared after m_main and would otherwise be destroyed before it. A test that has already
    // reset it loses nothing here.
    m_main.reset();
    Platform::SetDriveMountFolder(u'W', u"");
  }

  static void SetLanguage(DWORD language) {
    OrbCommon::RegWriteDword(HKEY_CURRENT_USER, kProductRegistryKey, u"lang_id", language, false);
  }

  // Tells two requests apart. The right-click request gets the general settings; anything else is
  // taken as an attribute query and gets the record of the path it contains.
  FrameBytes Answer(const FrameBytes& request) {
    if (Contains(request, Wide(ShellMessage::kContextMenuRightClick))) {
      CExplorerInformation info;
      // W: is the one company drive, which is why the tests use X: for a path outside them.
      info.m_KelmoDriveRoots.AddTail(u"W:");
      info.m_bMailService = 1;
      // Upper case here, while the test selects "a.exe", so the comparison must ignore case.
      info.m_RestrictedExtensions.AddTail(u"EXE");
      UINT length = 0;
      BYTE* packet = info.MakePacket(ShellMessage::kContextMenuSet, &length);
      FrameBytes bytes(packet, packet + length);
      // The packet is released with free, not delete, once its bytes are copied.
      std::free(packet);
      return bytes;
    }
    // Guards against a test replacing the records while a request is being answered.
    std::lock_guard guard(m_recordsLock);
    // The first path, in map order, that occurs in the request wins, so the paths of one case
    // should not contain one another.
    for (const auto& [path, record] : m_records)
      if (Contains(request, Wide(path))) return AttributeBytes(record);
    // A path without a record gets default attributes, so cases list only the items that differ.
    return AttributeBytes(ShellItemAttribute());
  }

  // The object comes back as the IShellExtInit it was asked for, so the void pointer must be cast
  // to that interface before the class; a direct cast could give a wrong address. The caller owns
  // one reference.
  CRightClickMenu* NewMenu() {
    void* object = nullptr;
    EXPECT_EQ(CRightClickMenu::Create(m_module, nullptr, IID_IShellExtInit, &object), S_OK);
    return static_cast<CRightClickMenu*>(static_cast<IShellExtInit*>(object));
  }
  // QueryInterface adds a second reference, so the tests release both this pointer and the
  // handler.
  static IContextMenu* AsMenu(CRightClickMenu* handler) {
    void* object = nullptr;
    EXPECT_EQ(static_cast<IShellExtInit*>(handler)->QueryInterface(IID_IContextMenu, &object), S_OK);
    return static_cast<IContextMenu*>(object);
  }
  // The data object is released as soon as the call returns, so the later menu calls can't rely on
  // this reference.
  static HRESULT Initialize(CRightClickMenu* handler, const std::vector<std::u16string>& paths) {
    IDataObject* data = Platform::CreateFileListDataObject(paths);
    const HRESULT result = static_cast<IShellExtInit*>(handler)->Initialize(nullptr, data, nullptr);
    data->Release();
    return result;
  }

  // The folders are declared before m_env and so outlive the environment settings that point to
  // them.
  testsupport::TempDir m_runtime{"kd-menu-run"};
  testsupport::TempDir m_config{"kd-menu-config"};
  testsupport::TempDir m_drive{"kd-menu-drive"};
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
  std::unique_ptr<MainPipeStandIn> m_main;
  // Shared by a test's handlers; its lock count shows whether they were all released.
  Platform::ComModule m_module{GUID{}, 101, {}};
  std::mutex m_recordsLock;
  Records m_records;
};

ShellItemAttribute Locked() {
  ShellItemAttribute record;
  record.m_bLocked = 1;
  return record;
}

// Every case uses a new handler and a new menu, and the counts at the end show that none of the
// handlers is left over.
TEST_F(RightClickMenuTest, SelectionsGiveTheirEntries) {
  ShellItemAttribute admin;
  admin.m_bAdministrator = 1;
  // The copy keeps the administrator flag and adds location 2, which stands for a share drive in
  // these cases; location 1 is a shared folder.
  ShellItemAttribute shareDriveAdmin = admin;
  shareDriveAdmin.m_nResourceLocation = 2;
  ShellItemAttribute sharedFolder;
  sharedFolder.m_nResourceLocation = 1;
  sharedFolder.m_bWritable = 1;
  struct Case {
    const char* label;
    std::vector<std::u16string> paths;
    Records records;
    // S_OK doesn't promise a menu: the drive root and a malware file initialize and still add
    // nothing. Only a selection with no path on a company drive is refused here.
    HRESULT initialized;
    std::vector<std::u16string> labels;  // empty: nothing added
  } cases[] = {
      {"drive root", {u"W:\\"}, {}, S_OK, {}},
      {"folder with a file", {u"W:\\My Drive\\Docs", u"W:\\My Drive\\a.png"}, {}, S_OK, {}},
      {"two folders", {u"W:\\My Drive\\Docs", u"W:\\Message\\Room"}, {}, S_OK, {}},
      {"two locked files",
       {u"W:\\My Drive\\a.png", u"W:\\My Drive\\b.png"},
       {{u"W:\\My Drive\\a.png", Locked()}, {u"W:\\My Drive\\b.png", Locked()}},
       S_OK,
       {u"Send via Email", u"Lock info"}},
      {"one of two files locked",
       {u"W:\\My Drive\\a.png", u"W:\\My Drive\\b.png"},
       {{u"W:\\My Drive\\b.png", Locked()}},
       S_OK,
       {u"Send via Email", u"Lock info"}},
      {"one locked file", {u"W:\\My Drive\\a.png"}, {{u"W:\\My Drive\\a.png", Locked()}}, S_OK,
       {u"Share Link", u"Send via Email", u"Lock info"}},
      {"an excluded extension", {u"W:\\My Drive\\a.exe"}, {}, S_OK, {u"Share Link", u"Lock"}},
      {"a document with mail", {u"W:\\My Drive\\a.hwpx"}, {}, S_OK,
       {u"Share Link", u"Open with Document Viewer", u"Send via Email", u"Lock"}},
      {"one item off the company drives", {u"X:\\a.png", u"W:\\My Drive\\a.png"}, {}, S_OK,
       {u"Share Link", u"Send via Email", u"Lock"}},
      {"none on a company drive", {u"X:\\a.png"}, {}, E_INVALIDARG, {}},
      {"a malware file", {u"W:\\My Drive\\a.png"}, {{u"W:\\My Drive\\a.png", [] {
                                                       ShellItemAttribute r;
                                                       r.m_bMalware = 1;
                                                       return r;
                                                     }()}},
       S_OK, {}},
      {"message room", {u"W:\\Message\\Room"}, {{u"W:\\Message\\Room", admin}}, S_OK,
       {u"Message Room Folder Settings"}},
      {"share drive", {u"W:\\Collaborative Drive\\Team\\Sub"}, {{u"W:\\Collaborative Drive\\Team\\Sub", shareDriveAdmin}},
       S_OK, {u"Accessible Members", u"Request Files"}},
      {"shared folder", {u"W:\\Collaborative Drive\\Folder\\Sub"},
       {{u"W:\\Collaborative Drive\\Folder\\Sub", sharedFolder}}, S_OK, {u"Share Link", u"Request Files"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      // The block ends the lock before the handler is created. Answer takes the same mutex, so
      // holding it longer would block the reply the handler needs.
      std::lock_guard guard(m_recordsLock);
      m_records = c.records;
    }
    CRightClickMenu* handler = NewMenu();
    EXPECT_EQ(Initialize(handler, c.paths), c.initialized);
    IContextMenu* menu = AsMenu(handler);
    HMENU host = CreatePopupMenu();
    const HRESULT added = menu->QueryContextMenu(host, 0, 100, 200, CMF_NORMAL);
    // The result is the highest command offset used plus one, which here equals the number of
    // items: two labels take ids 100 and 101, offsets 0 and 1, and return 2.
    EXPECT_EQ(added, static_cast<HRESULT>(c.labels.size()));
    const std::vector<MenuEntry> entries = Entries(host);
    if (c.labels.empty()) {
      EXPECT_TRUE(entries.empty());
    } else if (entries.size() == 3) {
      // Three entries are a separator, the submenu and a separator, so the submenu is at position
      // 1.
      EXPECT_EQ(Labels(GetSubMenu(host, 1)), c.labels);
    } else {
      // Records a failure without leaving the function, so the releases below still run.
      ADD_FAILURE() << "menu of " << entries.size() << " entries";
    }
    // Two releases for two references: one from QueryInterface, one from Create.
    menu->Release();
    static_cast<IShellExtInit*>(handler)->Release();
    DestroyMenu(host);
  }
  EXPECT_EQ(m_module.GetLockCount(), 0);
  EXPECT_EQ(TheContextMenuProcess().instances.load(), 0);
}

TEST_F(RightClickMenuTest, TheMenuIsASeparatedSubmenuOfItemsByCommandId) {
  CRightClickMenu* handler = NewMenu();
  ASSERT_EQ(Initialize(handler, {u"W:\\My Drive\\a.hwpx"}), S_OK);
  IContextMenu* menu = AsMenu(handler);
  HMENU host = CreatePopupMenu();
  AppendMenuW(host, MF_STRING, 1, u"Open");
  AppendMenuW(host, MF_STRING, 2, u"Delete");
  // Inserts at position 1, between Open and Delete. Four items take ids 500 to 503 and the result
  // is 4, not 504, because it counts from the first id.
  ASSERT_EQ(menu->QueryContextMenu(host, 1, 500, 600, CMF_NORMAL), 4);
  const std::vector<MenuEntry> entries = Entries(host);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].text, u"Open");
  EXPECT_EQ(entries[1].type, MFT_SEPARATOR);
  EXPECT_TRUE(entries[2].submenu);
  EXPECT_EQ(entries[2].text, u"Tavvo Kelmo Drive Explorer");
  // The module's icon 218, 16 pixels at the display's 96 DPI.
  BITMAP icon{};
  ASSERT_NE(entries[2].bitmap, nullptr);
  ASSERT_NE(GetObjectW(entries[2].bitmap, sizeof icon, &icon), 0);
  EXPECT_EQ(icon.bmWidth, 16);
  EXPECT_EQ(icon.bmHeight, 16);
  EXPECT_EQ(icon.bmBitsPixel, 32);
  EXPECT_EQ(entries[3].type, MFT_SEPARATOR);
  EXPECT_EQ(entries[4].text, u"Delete");
  // The submenu is at position 2 here, since Open and the first separator come before it.
  const std::vector<MenuEntry> items = Entries(GetSubMenu(host, 2));
  ASSERT_EQ(items.size(), 4u);
  for (UINT i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].id, 500 + i);
  // The default-only query adds nothing.
  HMENU other = CreatePopupMenu();
  EXPECT_EQ(menu->QueryContextMenu(other, 0, 1, 2, CMF_DEFAULTONLY), 0);
  EXPECT_TRUE(Entries(other).empty());
  menu->Release();
  static_cast<IShellExtInit*>(handler)->Release();
  DestroyMenu(host);
  DestroyMenu(other);
}

// The item labels follow the language set now, while the area names may stay in the language an
// earlier test used. The path is therefore built from the names actually in use.
TEST_F(RightClickMenuTest, JapaneseItemsUnderTheSameSubmenuLabel) {
  SetLanguage(1041);
  // The area names are read once in the process, in whatever language it
  // had first.
  const CString myDrive = GetDriveAreaNames().MyDrivePath;
  // Mid(1) drops the leading backslash to give a name relative to the mounted folder. SetUp
  // creates only the English folders, and this test may run with Japanese names.
  std::filesystem::create_directories(m_drive.File(Platform::Utf16ToUtf8(myDrive.Mid(1).View())));
  CRightClickMenu* handler = NewMenu();
  ASSERT_EQ(Initialize(handler, {std::u16string(u"W:") + std::u16string(myDrive.View()) + u"\\a.png"}), S_OK);
  IContextMenu* menu = AsMenu(handler);
  HMENU host = CreatePopupMenu();
  ASSERT_EQ(menu->QueryContextMenu(host, 0, 1, 100, CMF_NORMAL), 3);
  EXPECT_EQ(Entries(host)[1].text, u"Tavvo Kelmo Drive Explorer");
  EXPECT_EQ(Labels(GetSubMenu(host, 1)), (std::vector<std::u16string>{u"リンク共有", u"メールで送信", u"ファイルロック"}));
  menu->Release();
  static_cast<IShellExtInit*>(handler)->Release();
  DestroyMenu(host);
}

// The first object stays alive while the second is queried. The number of frames the server
// received shows whether the mask was computed again.
TEST_F(RightClickMenuTest, ASecondObjectReusesTheFirstObjectsMask) {
  CRightClickMenu* first = NewMenu();
  ASSERT_EQ(Initialize(first, {u"W:\\My Drive\\a.png"}), S_OK);
  IContextMenu* firstMenu = AsMenu(first);
  HMENU host = CreatePopupMenu();
  ASSERT_EQ(firstMenu->QueryContextMenu(host, 0, 1, 100, CMF_NORMAL), 3);
  // The baseline, taken after the first object has made its requests.
  const size_t frames = m_main->Frames().size();

  CRightClickMenu* second = NewMenu();
  ASSERT_EQ(Initialize(second, {u"W:\\My Drive\\a.png"}), S_OK);
  IContextMenu* secondMenu = AsMenu(second);
  HMENU other = CreatePopupMenu();
  EXPECT_EQ(secondMenu->QueryContextMenu(other, 0, 1, 100, CMF_NORMAL), 3);
  // One right-click request for the second object, no attribute query.
  EXPECT_EQ(m_main->Frames().size(), frames + 1);
  // The casts go through IShellExtInit because the handler has more than one IUnknown base, and a
  // direct cast would be ambiguous.
  for (IUnknown* object : {static_cast<IUnknown*>(firstMenu), static_cast<IUnknown*>(secondMenu),
                           static_cast<IUnknown*>(static_cast<IShellExtInit*>(first)),
                           static_cast<IUnknown*>(static_cast<IShellExtInit*>(second))})
    object->Release();
  DestroyMenu(host);
  DestroyMenu(other);
}

TEST_F(RightClickMenuTest, AChosenItemGoesToTheMainProgramWithTheSelection) {
  CRightClickMenu* handler = NewMenu();
  ASSERT_EQ(Initialize(handler, {u"W:\\My Drive\\a.png"}), S_OK);
  IContextMenu* menu = AsMenu(handler);
  HMENU host = CreatePopupMenu();
  ASSERT_EQ(menu->QueryContextMenu(host, 0, 1, 100, CMF_NORMAL), 3);

  CMINVOKECOMMANDINFO info{};
  info.cbSize = sizeof info;
  // A pointer to text, as opposed to a small number stored in the pointer, is a verb name, and the
  // handler accepts numbers only.
  info.lpVerb = "open";
  EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG);  // a text verb
  // Numeric verbs are offsets from the first id, so three items accept 0, 1 and 2.
  info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(3));
  EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG);  // past the three items
  const size_t frames = m_main->Frames().size();
  // Offset 1 is the second item, although its menu id is 2 because the ids started at 1. It must
  // be sent as command 36.
  info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(1));  // "Send via Email"
  info.lpDirectory = "C:\\home";
  EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
  // The frame may reach the server after InvokeCommand has returned, and reading Frames()[frames]
  // below needs it to be there.
  ASSERT_TRUE(m_main->WaitFor(frames + 1));

  CContextMenuResult expected;
  expected.m_nCommandId = 36;
  expected.m_strFolder = u"C:\\home";
  expected.m_ItemList.AddTail(new CContextMenuNode(3, u"W:\\My Drive\\a.png"));
  // The expected bytes come from the same serialization classes, so one comparison covers the
  // command id, the folder and the selected file.
  const std::vector<BYTE> payload = WriteShellExtensionMessage(
      ShellMessage::kContextMenuMagic, ShellMessage::kContextMenuInvokeCommand,
      [&](CArchive& ar) { expected.Serialize(ar); });
  const Frame sent = m_main->Frames()[frames];
  EXPECT_EQ(sent.command, 0u);
  EXPECT_EQ(sent.payload, payload);
  menu->Release();
  static_cast<IShellExtInit*>(handler)->Release();
  DestroyMenu(host);
}

// One handler goes through all the failures in turn, so each call also shows that the one before
// left it usable.
TEST_F(RightClickMenuTest, FailuresInsideAMethodAreAnswersNotExceptions) {
  CRightClickMenu* handler = NewMenu();
  ThrowingDataObject* broken = new ThrowingDataObject;
  // An exception becomes E_FAIL, while a null or empty selection is E_INVALIDARG.
  EXPECT_EQ(static_cast<IShellExtInit*>(handler)->Initialize(nullptr, broken, nullptr), E_FAIL);
  broken->Release();
  EXPECT_EQ(static_cast<IShellExtInit*>(handler)->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
  IDataObject* empty = Platform::CreateFileListDataObject({});
  EXPECT_EQ(static_cast<IShellExtInit*>(handler)->Initialize(nullptr, empty, nullptr), E_INVALIDARG);
  empty->Release();
  // Without the main program nothing is shown.
  m_main.reset();
  // The company drives come from the server's answer, so without it even a W: path counts as
  // outside them.
  EXPECT_EQ(Initialize(handler, {u"W:\\My Drive\\a.png"}), E_INVALIDARG);
  IContextMenu* menu = AsMenu(handler);
  EXPECT_EQ(menu->InvokeCommand(nullptr), E_INVALIDARG);
  menu->Release();
  static_cast<IShellExtInit*>(handler)->Release();
}

}  // namespace
