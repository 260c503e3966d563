// The thumbnail provider against a real main pipe in this test and the
// test server over HTTPS: its slot pipe and the pushes it takes, its log,
// the drive list fetch, and the thumbnails it downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "NuExplorer/ExplorerManager/ShellMessages/tests/MainPipeStandIn.h"
#include "NuThumbnailProvider/CacheThumbnailProviderStrategy.h"
#include "NuThumbnailProvider/ThumbnailCache.h"
#include "NuThumbnailProvider/ThumbnailDownload.h"
#include "NuThumbnailProvider/ThumbnailDriveList.h"
#include "NuThumbnailProvider/ThumbnailPackets.h"
#include "NuThumbnailProvider/ThumbnailProviderApp.h"
#include "OrbCommon/ModulePath.h"
#include "OrbLog/OrbLog.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/Shell/FolderViews.h"
#include "Platform/MFC/Archive.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

using shell_test::FrameBytes;

FrameBytes DrivePacket(const std::vector<std::pair<CString, CStringA>>& drives, INT32 status = 0,
                       PacketType type = PacketType::DriveInfoNotify) {
  ThumbnailProviderDriveInfo info;
  info.m_Drives = drives;
  const std::vector<BYTE> bytes = [&] {
    CMemFile file(1024);
    CArchive ar(&file, CArchive::store, 4096);
    ThumbnailProviderHeader header(type, status);
    header.Serialize(ar);
    info.Serialize(ar);
    // Flushes the archive into the file; the length below would otherwise miss what is still
    // buffered.
    ar.Close();
    const auto size = static_cast<size_t>(file.GetLength());
    BYTE* raw = file.Detach();
    std::vector<BYTE> out(raw, raw + size);
    std::free(raw);
    return out;
  }();
  return bytes;
}

// The reply to a question about one item. An empty path and address with hasThumbnail 0 serve as
// the answer for an unknown item.
FrameBytes ItemPacket(const CString& path, const CString& url, BYTE hasThumbnail = 1) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ThumbnailProviderHeader header(PacketType::ItemInfoReply, 0);
  header.Serialize(ar);
  KelmoDriveThumbnailProviderItemInfo item;
  item.m_strPath = path;
  item.m_strUrl = url;
  item.m_bHasThumbnail = hasThumbnail;
  item.Serialize(ar);
  ar.Close();
  const auto size = static_cast<size_t>(file.GetLength());
  BYTE* raw = file.Detach();
  FrameBytes out(raw, raw + size);
  // Detach passed the buffer to this function, so it is freed here once the bytes are copied.
  std::free(raw);
  return out;
}

// The local data folder, once per process: the program reads it once.
const testsupport::TempDir& DataDir() {
  // The folder object is never deleted, so the folder stays usable for code that still runs while
  // the process ends. The first call sets XDG_DATA_HOME; later calls return the same folder.
  static testsupport::TempDir* data = [] {
    auto* made = new testsupport::TempDir("kd-thumb-data");
    ::setenv("XDG_DATA_HOME", made->Path().c_str(), 1);
    return made;
  }();
  return *data;
}

class ThumbnailProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that the variable is set before anything in the test can read the data
    // folder.
    DataDir();
    // The list outlives a single test; an empty one keeps drives of an earlier test from showing
    // up here.
    TheThumbnailDriveList().Replace(ThumbnailProviderDriveInfo());
  }

  // Sends bytes into the app's own pipe as `session` and waits until the
  // app has seen them.
  void Push(CThumbnailProviderApp& app, const FrameBytes& bytes, const std::u16string& session, size_t* pushes) {
    OrbPipe::PipeClient client;
    // Connect returns 0 on success.
    ASSERT_EQ(client.Connect(std::u16string(app.ServerName().View()), session, 0, nullptr), 0u);
    client.m_channel.Send(bytes.data(), static_cast<UINT32>(bytes.size()), OrbPipe::kFrameKindData, 0);
    // The count is a running total over the app's life: the first push waits for 1, the second for
    // 2. Messages the app ignores are counted too, so the tests of refused pushes also wait here
    // and do not check too early.
    ASSERT_TRUE(app.WaitForPipeMessages(++*pushes, 20000));
    // The connection is closed only after the message was counted, so it cannot be cut off
    // halfway.
    client.Close();
  }

  // Declared before the variable that takes its path, and new for each test, so the slots start
  // out free.
  testsupport::TempDir m_runtime{"kd-thumb-run"};
  testsupport::ScopedEnv m_runEnv{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
};

TEST_F(ThumbnailProviderTest, PushesOfTheMainProgramReplaceTheDriveList) {
  // The path names the program whose pushes are accepted. Here it is the test itself, since the
  // test is the one that connects.
  CThumbnailProviderApp app(OrbCommon::GetModuleFilePath());
  app.InitInstance();
  ASSERT_TRUE(app.HasPipe());
  // All slots are free in the fresh runtime folder, so the app gets the first.
  EXPECT_EQ(app.ServerName(), CString(u"KelmoDriveThumbnailProvider_1"));
  size_t pushes = 0;
  Push(app, DrivePacket({{u"W:\\", "KD_SES=w"}}), u"TavvoKelmoDriveMain", &pushes);
  EXPECT_EQ(TheThumbnailDriveList().CookieOf(u"W:\\a.png"), CStringA("KD_SES=w"));
  struct Case {
    const char* label;
    FrameBytes bytes;
    std::u16string session;
  } ignored[] = {
      {"a longer name", DrivePacket({{u"X:\\", "x"}}), u"TavvoKelmoDriveMainX"},
      {"another case", DrivePacket({{u"X:\\", "x"}}), u"tavvokelmodrivemain"},
      {"status -1", DrivePacket({{u"X:\\", "x"}}, -1), u"TavvoKelmoDriveMain"},
      {"another type", DrivePacket({{u"X:\\", "x"}}, 0, PacketType::ItemInfoReply), u"TavvoKelmoDriveMain"},
      {"cut short", FrameBytes{5, 0, 0, 0, 0, 0}, u"TavvoKelmoDriveMain"},
  };
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.label);
    Push(app, c.bytes, c.session, &pushes);
    EXPECT_TRUE(TheThumbnailDriveList().CookieOf(u"W:\\a.png"));
    EXPECT_FALSE(TheThumbnailDriveList().CookieOf(u"X:\\a.png"));
  }
  // No drives is an answer too.
  Push(app, DrivePacket({}), u"TavvoKelmoDriveMain", &pushes);
  // An empty list with a good status replaces the old one, unlike the ignored pushes above.
  EXPECT_EQ(TheThumbnailDriveList().Count(), 0u);
}

TEST_F(ThumbnailProviderTest, PushesOfAnotherProgramAreRefused) {
  // The session name and packet are ones the test above accepts; only the expected program
  // differs, so the refusal rests on the path of the connecting program.
  CThumbnailProviderApp app(u"C:\\usr\\bin\\env");
  app.InitInstance();
  size_t pushes = 0;
  Push(app, DrivePacket({{u"W:\\", "x"}}), u"TavvoKelmoDriveMain", &pushes);
  EXPECT_EQ(TheThumbnailDriveList().Count(), 0u);
}

TEST_F(ThumbnailProviderTest, TheSlotsLogHoldsTheStartLines) {
  CThumbnailProviderApp app(OrbCommon::GetModuleFilePath());
  app.InitInstance();
  ASSERT_TRUE(app.HasPipe());
  // Lines may still be buffered; they must be in the file before it is read.
  OrbLog::FlushAll();
  std::string text;
  // The daily file's name carries the date after the base name.
  std::string base;
  // Returns 0 on success and puts the native path into base.
  ASSERT_EQ(Platform::ToNativePath(app.LogFile().View(), base), 0u);
  const std::filesystem::path logFile(base);
  const std::string stem = logFile.stem().string();
  for (const auto& entry : std::filesystem::directory_iterator(logFile.parent_path())) {
    // Keeps only files whose name begins with the stem, which the dated daily file does. rfind
    // with position 0 is a test for a prefix.
    if (entry.path().filename().string().rfind(stem, 0) != 0) continue;
    std::ifstream in(entry.path());
    text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(text.find("created the log file("), std::string::npos) << text;
  EXPECT_NE(text.find("Thumbnail Provider Version: "), std::string::npos) << text;
  EXPECT_NE(text.find("KelmoDriveThumbnailProvider_1 OrbPipe Server Started."), std::string::npos) << text;
}

TEST_F(ThumbnailProviderTest, WithEverySlotTakenThereIsNoPipeAndNoLogButTheFetchWorks) {
  // The apps must stay alive for the whole test, as each holds one slot.
  std::vector<std::unique_ptr<CThumbnailProviderApp>> holders;
  for (int slot = 1; slot <= kThumbnailSlots; ++slot) {
    holders.push_back(std::make_unique<CThumbnailProviderApp>(OrbCommon::GetModuleFilePath()));
    holders.back()->InitInstance();
    ASSERT_TRUE(holders.back()->HasPipe());
  }
  CThumbnailProviderApp ninth(OrbCommon::GetModuleFilePath());
  ninth.InitInstance();
  // Having no slot is not an error: the app runs on without a pipe, and its log file name stays
  // empty.
  EXPECT_FALSE(ninth.HasPipe());
  EXPECT_TRUE(ninth.LogFile().IsEmpty());
  shell_test::MainPipeStandIn main;
  main.SetReplyBytes(DrivePacket({{u"W:\\", "KD_SES=w"}}));
  // The fetch goes out over the main program's pipe and not the app's own, so it needs no slot.
  EXPECT_TRUE(ninth.GetDrive_Paths());
  EXPECT_EQ(TheThumbnailDriveList().Count(), 1u);
}

TEST_F(ThumbnailProviderTest, TheDriveListComesFromTheMainProgram) {
  CThumbnailProviderApp app(OrbCommon::GetModuleFilePath());
  EXPECT_FALSE(app.GetDrive_Paths());  // no main program
  shell_test::MainPipeStandIn main;
  main.SetReplyBytes(DrivePacket({{u"W:\\", "KD_SES=w"}}));
  EXPECT_TRUE(app.GetDrive_Paths());
  EXPECT_EQ(TheThumbnailDriveList().Count(), 1u);
  main.SetReplyBytes(DrivePacket({{u"Y:\\", "y"}}, -1));
  EXPECT_FALSE(app.GetDrive_Paths());
  EXPECT_EQ(TheThumbnailDriveList().Count(), 1u);
  // An empty list with status 0 is a success and clears the drives.
  main.SetReplyBytes(DrivePacket({}));
  EXPECT_TRUE(app.GetDrive_Paths());
  EXPECT_EQ(TheThumbnailDriveList().Count(), 0u);
  // With no drives listed, no path lies on a company drive.
  EXPECT_EQ(TheThumbnailStrategy().Initialize(u"W:\\a.png", 0), E_NOTIMPL);
}

TEST(ThumbnailDecodeTest, OnlyImagesWithinTheLimitsBecomeBitmaps) {
  EXPECT_EQ(DecodeThumbnail(reinterpret_cast<const BYTE*>("not an image"), 12), nullptr);
  // One byte above the size limit.
  std::vector<BYTE> big(kMaxThumbnailBody + 1, 0);
  EXPECT_EQ(DecodeThumbnail(big.data(), big.size()), nullptr);
  EXPECT_EQ(DecodeThumbnail(nullptr, 0), nullptr);
  // Headers of each kind: a size above 4096 on either side is refused
  // before decoding.
  auto png = [](uint32_t w, uint32_t h) {
    // The PNG signature, then the IHDR chunk with its length of 13. Width and height follow, high
    // byte first: 5000 is 00 00 13 88.
    std::vector<BYTE> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
      for (int i = 3; i >= 0; --i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
    // Zeros fill the rest; there is no picture data, so only the header can be read.
    b.resize(64, 0);
    return b;
  };
  const std::vector<BYTE> wide = png(5000, 10), tall = png(10, 4097), edge = png(4096, 4096);
  // 4096 on both sides is still read as a valid size. The two above exceed it on one side each, by
  // width and by height.
  EXPECT_EQ(ImageHeaderSize(edge.data(), edge.size()), std::make_optional(std::make_pair(4096u, 4096u)));
  EXPECT_EQ(DecodeThumbnail(wide.data(), wide.size()), nullptr);
  EXPECT_EQ(DecodeThumbnail(tall.data(), tall.size()), nullptr);
  // A GIF stores its size low byte first: 10 00 is 16 and 20 00 is 32.
  const BYTE gif[] = {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x00, 0x20, 0x00};
  EXPECT_EQ(ImageHeaderSize(gif, sizeof gif), std::make_optional(std::make_pair(16u, 32u)));
  // The reader must step over the FF E0 segment by its length of 4 to reach the frame header FF
  // C0. There the height comes before the width, 13 88 and then 00 40, so the result is 64 wide
  // and 5000 high.
  const BYTE jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00,
                       0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x13, 0x88, 0x00, 0x40, 0x01, 0, 0, 0};
  EXPECT_EQ(ImageHeaderSize(jpeg, sizeof jpeg), std::make_optional(std::make_pair(64u, 5000u)));
  EXPECT_EQ(ImageHeaderSize(reinterpret_cast<const BYTE*>("plain text"), 10), std::nullopt);
  // The address already has a query, so the parameters are joined with an ampersand, and the width
  // 400 becomes w400.
  EXPECT_EQ(BuildThumbnailUrl(u"https://h/download/x?dl=1", 400),
            CString(u"https://h/download/x?dl=1&resourceType=thumbnail&resourceFormat=w400"));
}

// Downloads from the test server, the drive listed as W:\ with the
// server's session cookie, the main program a stand-in here. One server
// for the process: the TLS engine takes the test CA once.
class ThumbnailDownloadTest : public ThumbnailProviderTest {
 protected:
  void SetUp() override {
    ThumbnailProviderTest::SetUp();
    static tstest::TestServer server;  // stopped at exit
    m_server = &server;
    ::setenv("SSL_CERT_FILE", m_server->CaFile().c_str(), 1);
    std::filesystem::create_directories(DataDir().File("Tavvo Kelmo Drive"));
    // The cookie domain covers api.kelmo.localhost, the host that Base puts into the addresses,
    // but not the foreign host.
    std::ofstream(DataDir().File("Tavvo Kelmo Drive/Application.ini")) << "[THUMBNAIL]\nCookieDomain=kelmo.localhost\n";
    // Seed returns the ids by path, such as /my/Pics/a.png, which Base looks up. The item
    // plain.png is the one without a thumbnail.
    m_ids = m_server->Seed(nlohmann::json::parse(R"({"myDrive": [{"name": "Pics", "children": [
        {"name": "a.png", "size": 10, "hasThumbnail": true}, {"name": "b.png", "size": 10, "hasThumbnail": true},
        {"name": "notes.txt", "size": 10, "hasThumbnail": true}, {"name": "plain.png", "size": 10}]}]})"));
    ThumbnailProviderDriveInfo info;
    info.m_Drives = {{u"W:\\", tstest::TestServer::kCookie}};
    TheThumbnailDriveList().Replace(info);
    // Answers by the name found in the request, either as plain bytes or as UTF-16. It says that
    // plain.png has a thumbnail too, so for that item it is the server that refuses.
    m_main.SetReplier([this](const FrameBytes& request) {
      for (const char* name : {"a.png", "b.png", "notes.txt", "plain.png"})
        if (std::search(request.begin(), request.end(), name, name + std::strlen(name)) != request.end() ||
            Contains16(request, name))
          return ItemPacket(CString(u"W:\\Pics\\") + CString(Platform::Utf8ToUtf16(name).c_str()), Base(name));
      return ItemPacket(u"", u"", 0);
    });
  }
  // Widens the name by putting a zero after each byte, so a.png becomes 61 00 2E 00 and so on.
  // This holds for ASCII names only.
  static bool Contains16(const FrameBytes& bytes, const char* name) {
    std::vector<BYTE> wide;
    for (const char* p = name; *p; ++p) {
      wide.push_back(static_cast<BYTE>(*p));
      wide.push_back(0);
    }
    return std::search(bytes.begin(), bytes.end(), wide.begin(), wide.end()) != bytes.end();
  }
  // The item's download address under the drive API's host name.
  CString Base(const std::string& name) {
    const std::string id = m_ids["/my/Pics/" + name];
    const auto reply = m_server->Api("GET", "/rl/7/v1/files/" + id + "?service=drive").Json();
    std::string url = reply.value("downloadUrl", "");
    // Only the part from /download/ on is kept; the server's own host and port give way to the
    // drive API's host name and port.
    const size_t path = url.find("/download/");
    url = "https://api.kelmo.localhost:" + std::to_string(m_server->ApiPort()) + url.substr(path);
    return CString(Platform::Utf8ToUtf16(m_foreign ? "https://www.elsewhere.localhost" + url.substr(url.find("/download/")) : url).c_str());
  }
  nlohmann::json Requests() { return m_server->Control("GET", "/control/requests"); }

  tstest::TestServer* m_server = nullptr;
  shell_test::MainPipeStandIn m_main;
  std::map<std::string, std::string> m_ids;
  // Read each time Base runs, so a test can set it after SetUp and the next reply carries the
  // foreign host.
  bool m_foreign = false;
};

TEST_F(ThumbnailDownloadTest, TheThumbnailIsFetchedAtWidth400WithTheCookie) {
  ASSERT_EQ(TheThumbnailStrategy().Initialize(u"W:\\Pics\\a.png", 0), S_OK);
  HBITMAP bitmap = nullptr;
  // Starts as another value, so the check below proves that GetThumbnail wrote it.
  WTS_ALPHATYPE alpha = WTSAT_ARGB;
  ASSERT_EQ(TheThumbnailStrategy().GetThumbnail(96, &bitmap, &alpha), S_OK);
  EXPECT_EQ(alpha, WTSAT_UNKNOWN);
  BITMAP info{};
  ASSERT_NE(GetObjectW(bitmap, sizeof info, &info), 0);
  // The bitmap is 4 wide although 96 was asked for, so the asked size does not stretch it.
  EXPECT_EQ(info.bmWidth, 4);
  DeleteObject(bitmap);
  bool found = false;
  for (const auto& request : Requests()) {
    // The log also holds the API calls that Base makes, which are not downloads.
    if (request.value("path", "").find("/download/") != 0) continue;
    found = true;
    EXPECT_NE(request.dump().find("resourceType=thumbnail&resourceFormat=w400"), std::string::npos) << request.dump();
    EXPECT_NE(request.dump().find("KD_SES=test-session"), std::string::npos) << request.dump();
    EXPECT_NE(request.dump().find("no-cache"), std::string::npos) << request.dump();
  }
  // Without this the test would pass if no download had been made at all, as the loop would check
  // nothing.
  EXPECT_TRUE(found) << Requests().dump();
}

// How often the test server was asked for the item's thumbnail.
TEST_F(ThumbnailDownloadTest, ShownPicturesAreServedOnceFromThePrefetchThenDownloadedAfresh) {
  Platform::ShowFolderView(u"W:\\Pics", {u"W:\\Pics\\a.png", u"W:\\Pics\\b.png", u"W:\\Pics\\notes.txt"});
  auto ask = [](const char16_t* path) {
    EXPECT_EQ(TheThumbnailStrategy().Initialize(path, 0), S_OK);
    HBITMAP bitmap = nullptr;
    const HRESULT result = TheThumbnailStrategy().GetThumbnail(96, &bitmap, nullptr);
    if (bitmap) DeleteObject(bitmap);
    // Lets the fetches ahead finish before the next question, so that b.png is ready when it is
    // asked for and the counts at the end are settled.
    EXPECT_TRUE(TheThumbnailCache().WaitForPrefetchQueue(20000));
    return result;
  };
  EXPECT_EQ(ask(u"W:\\Pics\\a.png"), S_OK);       // fetched now; b.png ahead
  EXPECT_EQ(ask(u"W:\\Pics\\b.png"), S_OK);       // from the prefetch
  EXPECT_EQ(ask(u"W:\\Pics\\b.png"), S_OK);       // afresh
  EXPECT_EQ(ask(u"W:\\Pics\\notes.txt"), S_OK);   // fetched for the host, never ahead
  Platform::CloseFolderView(u"W:\\Pics");
  std::map<std::string, int> asked;
  for (const auto& request : Requests()) {
    const std::string path = request.value("path", "");
    if (path.rfind("/download/", 0) != 0) continue;
    // Base gives the item's full address; the logged path is matched within it to tell which item
    // was downloaded.
    for (const char* name : {"a.png", "b.png", "notes.txt"})
      if (Platform::Utf16ToUtf8(Base(name).View()).find(path) != std::string::npos) ++asked[name];
  }
  // a.png was fetched once for the host. b.png was fetched once ahead and once more after its
  // entry had been used up. notes.txt follows b.png in the view but was fetched only when asked
  // for.
  EXPECT_EQ(asked, (std::map<std::string, int>{{"a.png", 1}, {"b.png", 2}, {"notes.txt", 1}}));
}

TEST_F(ThumbnailDownloadTest, SixteenParallelFetchesAheadLoseNoPicture) {
  nlohmann::json pictures = nlohmann::json::array();
  std::vector<std::u16string> view;
  for (int i = 0; i < 40; ++i) {
    pictures.push_back({{"name", std::to_string(i) + ".png"}, {"size", 10}, {"hasThumbnail", true}});
    view.push_back(Platform::Utf8ToUtf16("W:\\Many\\" + std::to_string(i) + ".png"));
  }
  m_ids = m_server->Seed({{"myDrive", {{{"name", "Many"}, {"children", pictures}}}}});
  // The addresses are worked out beforehand, so the replier only looks them up and makes no call
  // to the server while the fetches run.
  std::map<std::string, CString> bases;
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::to_string(i) + ".png";
    const auto reply = m_server->Api("GET", "/rl/7/v1/files/" + m_ids["/my/Many/" + name] + "?service=drive").Json();
    const std::string url = reply.value("downloadUrl", "");
    bases[name] = CString(Platform::Utf8ToUtf16("https://api.kelmo.localhost:" + std::to_string(m_server->ApiPort()) +
                                                url.substr(url.find("/download/")))
                              .c_str());
  }
  // Replaces the replier of SetUp. The backslash before the name matters: 1.png also occurs in
  // 11.png, but \1.png does not.
  m_main.SetReplier([&](const FrameBytes& request) {
    for (const auto& [name, base] : bases)
      if (Contains16(request, ("\\" + name).c_str()))
        return ItemPacket(CString(Platform::Utf8ToUtf16("W:\\Many\\" + name).c_str()), base);
    return ItemPacket(u"", u"", 0);
  });
  Platform::ShowFolderView(u"W:\\Many", view);
  ASSERT_EQ(TheThumbnailStrategy().Initialize(view[0].c_str(), 0), S_OK);
  HBITMAP bitmap = nullptr;
  ASSERT_EQ(TheThumbnailStrategy().GetThumbnail(96, &bitmap, nullptr), S_OK);
  DeleteObject(bitmap);
  ASSERT_TRUE(TheThumbnailCache().WaitForPrefetchQueue(20000));
  // Asking for item 0 fetches the 32 items after it, so 1 to 32 must be there; 33 to 39 lie beyond
  // the window.
  for (int i = 1; i <= 32; ++i) {
    SCOPED_TRACE(i);
    const auto [found, made] = TheThumbnailCache().Take(CString(view[static_cast<size_t>(i)].c_str()));
    EXPECT_TRUE(found);
    // Checked apart from found, because an entry alone does not prove that its picture was made.
    EXPECT_NE(made, nullptr);
    if (made) DeleteObject(made);
  }
  Platform::CloseFolderView(u"W:\\Many");
}

TEST_F(ThumbnailDownloadTest, NoThumbnailForAnItemWithoutOneOrOffTheDrives) {
  HBITMAP bitmap = nullptr;
  ASSERT_EQ(TheThumbnailStrategy().Initialize(u"W:\\Pics\\plain.png", 0), S_OK);
  EXPECT_EQ(TheThumbnailStrategy().GetThumbnail(96, &bitmap, nullptr), S_FALSE);  // 404
  EXPECT_EQ(TheThumbnailStrategy().Initialize(u"w:\\Pics\\a.png", 0), E_NOTIMPL);  // another case
  // After a refused Initialize the earlier item is not served in its place, and the bitmap is left
  // untouched.
  EXPECT_EQ(TheThumbnailStrategy().GetThumbnail(96, &bitmap, nullptr), S_FALSE);
  EXPECT_EQ(bitmap, nullptr);
}

TEST_F(ThumbnailDownloadTest, AForeignHostGetsNoRequest) {
  m_foreign = true;
  // Asks for the picture directly, without the strategy or a cached entry. The address lies
  // outside the cookie domain, so the result is null.
  EXPECT_EQ(ThumbnailCache::Thumbnail(u"W:\\Pics\\a.png", 96), nullptr);
  for (const auto& request : Requests()) EXPECT_NE(request.value("path", "").find("/download/"), 0u) << request.dump();
}

TEST_F(ThumbnailDownloadTest, ASlowServiceIsATimeOut) {
  // The delay of 2500 ms is longer than the download waits.
  m_server->Control("PUT", "/control/faults",
                   {{"rules", {{{"path", "/download/"}, {"match", "prefix"}, {"kind", "latency"}, {"latencyMs", 2500}}}}});
  // Removes lines left by earlier work, so that the count below is this download's alone.
  ProgramLogLines::Get().Clear();
  EXPECT_EQ(ThumbnailCache::Thumbnail(u"W:\\Pics\\a.png", 96), nullptr);
  EXPECT_EQ(ProgramLogLines::Get().Count("Network Timeout: "), 1);
}

// The body limit end to end: a picture padded to exactly 16 MiB becomes a
// bitmap, one byte more gives none (the service answers with a 1 x 1 BMP,
// whose bytes all stay below 0x80 so that the fault's JSON text carries
// them, and spaces after its pixels).
TEST_F(ThumbnailDownloadTest, ABodyAboveSixteenMebibytesGivesNoBitmap) {
  struct Case {
    size_t size;
    bool bitmap;
  } cases[] = {{kMaxThumbnailBody, true}, {kMaxThumbnailBody + 1, false}};
  for (const Case& c : cases) {
    std::string body;
    // Appends the value low byte first, as BMP fields are stored: 58 in four bytes is 3A 00 00 00.
    auto put = [&](uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) body.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    body = "BM";
    // The pixels start at 54, which is the 14 bytes of this header plus the 40 of the next. One
    // row of 4 bytes brings the size to 58.
    put(58, 4), put(0, 4), put(54, 4);                   // file header: size, reserved, pixel offset
    put(40, 4), put(1, 4), put(1, 4), put(1, 2), put(24, 2);  // info header: 1 x 1, 24 bits
    // No compression and 4 bytes of pixel data; the remaining fields may be zero.
    put(0, 4), put(4, 4), put(0, 4), put(0, 4), put(0, 4), put(0, 4);
    // The length is given because the text ends in a zero byte. A 24-bit pixel takes 3 bytes, and
    // a row is filled up to a multiple of 4.
    body += std::string("\x10\x20\x30\x00", 4);         // the pixel and its row's padding
    // The spaces lie after the 58 bytes the header declares, so they change the body's size but
    // not the picture.
    body.resize(c.size, ' ');
    m_server->Control("PUT", "/control/faults",
                      {{"rules", {{{"path", "/download/"}, {"match", "prefix"}, {"kind", "error"}, {"status", 200},
                                   {"body", body}}}}});
    HBITMAP bitmap = ThumbnailCache::Thumbnail(u"W:\\Pics\\a.png", 96);
    EXPECT_EQ(bitmap != nullptr, c.bitmap) << c.size;
    if (bitmap) DeleteObject(bitmap);
  }
  // The server lives on after this test, so its rules are emptied.
  m_server->Control("PUT", "/control/faults", {{"rules", nlohmann::json::array()}});
}

TEST_F(ThumbnailDownloadTest, TwoThreadsEachGetTheirOwnPicture) {
  auto first = [](const CString& path) {
    TheThumbnailStrategy().Initialize(path.GetString(), 0);
    HBITMAP bitmap = nullptr;
    TheThumbnailStrategy().GetThumbnail(96, &bitmap, nullptr);
    return bitmap;
  };
  // Reads the top left pixel as the mark of a picture. A missing bitmap or a failed capture gives
  // 0.
  auto pixel = [](HBITMAP bitmap) {
    Platform::Pixels pixels;
    if (!bitmap || !Platform::CaptureBitmap(bitmap, &pixels) || pixels.width == 0) return 0u;
    return static_cast<unsigned>(pixels.At(0, 0));
  };
  // Each picture is fetched alone first, to learn the pixel the threads must get later.
  HBITMAP aAlone = first(u"W:\\Pics\\a.png"), bAlone = first(u"W:\\Pics\\b.png");
  ASSERT_NE(aAlone, nullptr);
  ASSERT_NE(bAlone, nullptr);
  const unsigned a = pixel(aAlone), b = pixel(bAlone);
  DeleteObject(aAlone);
  DeleteObject(bAlone);
  // If both had the same pixel, a mix-up between the threads would go unseen.
  ASSERT_NE(a, b);
  // Both initialise before either asks for its picture.
  std::mutex lock;
  std::condition_variable changed;
  int initialised = 0;
  auto both = [&](const CString& path, unsigned* got) {
    TheThumbnailStrategy().Initialize(path.GetString(), 0);
    {
      std::unique_lock guard(lock);
      ++initialised;
      changed.notify_all();
      // Neither thread goes on until both have set their path. If the strategy kept one path for
      // all threads, the later Initialize would win and both would get the same picture. The
      // second thread to arrive finds the count at 2 and does not wait.
      changed.wait(guard, [&] { return initialised == 2; });
    }
    HBITMAP bitmap = nullptr;
    TheThumbnailStrategy().GetThumbnail(96, &bitmap, nullptr);
    *got = pixel(bitmap);
    if (bitmap) DeleteObject(bitmap);
  };
  unsigned gotA = 0, gotB = 0;
  std::thread ta(both, CString(u"W:\\Pics\\a.png"), &gotA), tb(both, CString(u"W:\\Pics\\b.png"), &gotB);
  // Both threads write to locals of this test, so they are joined before the results are read.
  ta.join();
  tb.join();
  EXPECT_EQ(gotA, a);
  EXPECT_EQ(gotB, b);
}

}  // namespace
