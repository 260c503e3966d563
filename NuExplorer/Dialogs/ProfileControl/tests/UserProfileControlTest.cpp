// The account header of the account settings and tray windows, headless:
// each strategy's placement and texts (storage use, the full-storage
// sign-out, the sign-in text), presses and hover by mode, and the picture;
// the storage use a company drive's quota on the test server gives.
#include <gtest/gtest.h>

#include "NuExplorer/Dialogs/ProfileControl/UserProfileControl.h"
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControlKDStrategy.h"
#include "NuExplorer/Dialogs/ProfileControl/UserProfileControlMainStrategy.h"
#include "NuExplorer/Dialogs/ProfileControl/tests/ProfileFixture.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"

namespace {

const auto* const g_folders = ::testing::AddGlobalTestEnvironment(new ptest::PrivateFolders);

// 64 bits wide, because the 10 * kGiB used below does not fit in 32.
constexpr INT64 kGiB = 1024LL * 1024 * 1024;

// Selects the strategy, the default size and the window id of the control under test.
enum class Place { Main, Tray };

// A control in its window, the recorder standing also for the main window.
struct Header {
  // Declared first and so destroyed last: the control is its child and holds a pointer to it.
  ptest::Recorder owner{400, 300};
  std::unique_ptr<UserProfileControlDrawStrategy> strategy;
  std::unique_ptr<UserProfileControl> control;
  explicit Header(Place place, int width = -1, int height = -1) {
    if (place == Place::Main)
      strategy = std::make_unique<UserProfileControlMainStrategy>();
    else
      strategy = std::make_unique<UserProfileControlKDStrategy>();
    // This constructor empties the local pointer, so the tests reach the strategy through
    // control->m_pStrategy.
    control = std::make_unique<UserProfileControl>(strategy, &owner);
    const float s = GetThemeInfo().m_fDpiScale;
    // A negative size asks for the placement's default at the current scale, so a ScopedScale has
    // to be set up before the Header. A size of 0 is passed on unchanged, which the test of empty
    // sizes relies on.
    if (width < 0) width = static_cast<int>((place == Place::Main ? 260 : 300) * s);
    if (height < 0) height = static_cast<int>((place == Place::Main ? 250 : 50) * s);
    control->Create(CRect(0, 0, width, height), &owner, place == Place::Main ? 23100 : 19100);
    // The tray strategy posts its logout message to the main window; this makes the recorder
    // receive it.
    NuUtility::SetMainWindow(owner.m_hWnd);
  }
  ~Header() {
    // Cleared first, so that no later lookup finds the handle of a window that is about to go.
    NuUtility::SetMainWindow(nullptr);
    control->DestroyWindow();
  }
  CRect TextRect(CWnd& text) {
    CRect rect;
    text.GetWindowRect(&rect);
    control->ScreenToClient(&rect);
    return rect;
  }
  CString Text(CWnd& text) {
    CString s;
    text.GetWindowText(s);
    return s;
  }
  // Shows an account without making it the active one. The control's account and the texts are set
  // separately, because UpdateTexts is given the texts but not the control.
  void Show(CAccount* account) {
    control->m_pAccount = account;
    control->m_pStrategy->UpdateTexts(account, control->m_stId, control->m_stUsage);
  }
};

TEST(UserProfileControl, TakesItsStrategyOver) {
  Header header(Place::Main);
  EXPECT_EQ(header.strategy, nullptr);
  ASSERT_NE(header.control->m_pStrategy, nullptr);
}

TEST(UserProfileControl, EachStrategyPlacesTheTexts) {
  struct Case {
    Place place;
    float scale;
    int mode;
    CRect id, usage;
    // The expected edges follow from truncating each length on its own. At scale 1.5 the usage
    // text of the settings placement starts at 115 * 1.5 = 172.5, so 172, and ends 30 lower at
    // 202; in the tray 21 * 1.5 = 31.5 gives 31. At scale 1 the tray's id text ends at 22 while
    // the usage text starts at 21, so the two share one row of pixels.
    bool centred;
  } cases[] = {
      {Place::Main, 1.0f, 1, CRect(0, 92, 260, 112), CRect(0, 115, 260, 135), true},
      {Place::Main, 1.5f, 1, CRect(0, 138, 390, 168), CRect(0, 172, 390, 202), true},
      {Place::Tray, 1.0f, 4, CRect(52, 2, 252, 22), CRect(52, 21, 252, 41), false},
      {Place::Tray, 1.5f, 4, CRect(78, 3, 378, 33), CRect(78, 31, 378, 61), false},
  };
  for (const Case& c : cases) {
    // Set before the Header and undone after it, so the control is created, laid out and destroyed
    // at one scale.
    ptest::ScopedScale scaled(c.scale);
    Header header(c.place);
    EXPECT_EQ(header.control->m_nMode, c.mode);
    EXPECT_EQ(header.TextRect(header.control->m_stId), c.id) << c.mode << " " << c.scale;
    EXPECT_EQ(header.TextRect(header.control->m_stUsage), c.usage) << c.mode << " " << c.scale;
    EXPECT_EQ((header.control->m_stId.GetStyle() & SS_CENTER) != 0, c.centred);
  }
}

TEST(UserProfileControl, ASizeWithoutWidthOrHeightChangesNothing) {
  for (CSize size : {CSize(0, 250), CSize(260, 0)}) {
    Header header(Place::Main, size.cx, size.cy);
    // Layout would set the mode to 1 and move the id text down to 92. A mode of 0 and a top of 0
    // therefore show that it did not run.
    EXPECT_EQ(header.control->m_nMode, 0);
    EXPECT_EQ(header.TextRect(header.control->m_stId).top, 0);
  }
}

TEST(UserProfileControl, TheSettingsPlacementShowsTheStorageUse) {
  struct Case {
    bool answers;
    CString usage;
  } cases[] = {{true, u"9GB / 10GB"}, {false, u""}};
  for (const Case& c : cases) {
    Header header(Place::Main);
    ptest::TestAccount account(u"ann", u"Ann Lee");
    // The returned pointer is only borrowed, to read back how the strategy called the server.
    ptest::VolumeServer* server = account.GiveDrive(new ptest::VolumeServer(kGiB, 10 * kGiB, c.answers));
    header.Show(&account);
    EXPECT_EQ(header.Text(header.control->m_stId), CString(u"Ann Lee"));
    EXPECT_EQ(header.Text(header.control->m_stUsage), c.usage);
    EXPECT_TRUE(header.control->m_stId.IsWindowVisible());
    EXPECT_TRUE(header.control->m_stUsage.IsWindowVisible());
    EXPECT_TRUE(server->useCache && server->refresh) << "both flags of the quota parameter";
    // The same control goes from signed in to signed out, so texts that were visible have to be
    // hidden again.
    header.Show(nullptr);
    EXPECT_FALSE(header.control->m_stId.IsWindowVisible());
    EXPECT_FALSE(header.control->m_stUsage.IsWindowVisible());
  }
}

TEST(UserProfileControl, TheTrayPlacementSignsOutOnlyAFullStorage) {
  struct Case {
    INT64 freeBytes, totalBytes;
    CString usage;
    std::size_t signOuts;
  } cases[] = {
      {0, 10 * kGiB, u"10GB / 10GB", 1},
      {0, 0, u"0Bytes / 0Bytes", 0},
      {kGiB / 2, kGiB, u"512MB / 1GB", 0},
  };
  for (const Case& c : cases) {
    Header header(Place::Tray);
    ptest::TestAccount account(u"ann", u"Ann Lee");
    ptest::VolumeServer* server = account.GiveDrive(new ptest::VolumeServer(c.freeBytes, c.totalBytes, true));
    header.Show(&account);
    // The logout message is posted, so it reaches the recorder only when the queue is drained.
    ptest::Drain();
    EXPECT_EQ(header.owner.Count(NuUtility::kLogoutMessage), c.signOuts) << ::testing::PrintToString(c.usage);
    EXPECT_EQ(header.Text(header.control->m_stUsage), c.usage);
    EXPECT_TRUE(header.control->m_stUsage.IsWindowVisible());
    // The tray strategy passes a null parameter, unlike the settings one, which sets both flags.
    EXPECT_FALSE(server->withParameter);
  }
}

// An account whose company drive's manager asks the test server.
class ServerAccount : public ptest::TestAccount {
 public:
  explicit ServerAccount(CKelmoDriveClient* client) : TestAccount(u"ann", u"Ann Lee") {
    m_pDrive = new CDrive(new TestManager(this, client, "000000000401"));
    // Set by hand, since the drive's constructor is given only the manager.
    m_pDrive->m_pAccount = this;
    m_pDrive->m_dwDriveKind = kDriveKindKelmo;
  }
};

TEST(UserProfileControl, BothPlacementsShowTheQuotaTheServerGives) {
  tstest::TestServer& server = DriveTestServer();
  // Declared before the account, so it outlives the manager in the account's drive that works with
  // it.
  CKelmoDriveClient client;
  client.SetCookie(tstest::TestServer::kCookie);
  client.SetRegion(u"jp1");
  ServerAccount account(&client);
  struct Case {
    const char* name;
    tstest::json quota;  // null: the quota call fails
    CString usage;
    std::size_t traySignOuts;
  } cases[] = {
      {"nine of ten", {{"total", 10 * kGiB}, {"used", 9 * kGiB}}, u"9GB / 10GB", 0},
      {"full", {{"total", 10 * kGiB}, {"fill", true}}, u"10GB / 10GB", 1},
      {"failed", nullptr, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Seed(tstest::json{{"myDrive", tstest::json::array()}});
    // A null quota installs a rule that answers the quota path with status 500; the other cases
    // set the figures the server reports.
    if (c.quota.is_null())
      server.Control("PUT", "/control/faults",
                     tstest::json{{"rules", {{{"path", "/v1/users/me/quota"}, {"match", "exact"}, {"kind", "error"},
                                              {"status", 500}, {"code", "INTERNAL_SERVER_ERROR"},
                                              {"description", "x"}}}}});
    else
      server.Control("POST", "/control/quota", c.quota);
    for (Place place : {Place::Main, Place::Tray}) {
      Header header(place);
      // Empties the request log just before the texts are filled, so the single entry expected
      // below belongs to this placement alone. Each placement has to ask for the quota exactly
      // once.
      server.Control("DELETE", "/control/requests");
      header.Show(&account);
      ptest::Drain();
      // The account was built as "Ann Lee" and is shared by all cases and both placements, so a
      // name stored in it once stays for the later ones. The settings strategy reads the name
      // after the size call, the tray strategy before it.
      EXPECT_EQ(header.Text(header.control->m_stId), CString(u"Test User")) << "the name the server gave";
      EXPECT_EQ(header.Text(header.control->m_stUsage), c.usage) << (place == Place::Main ? "main" : "tray");
      // Only the tray strategy signs out a full storage; the settings placement shows the same
      // figures and posts nothing.
      EXPECT_EQ(header.owner.Count(NuUtility::kLogoutMessage), place == Place::Tray ? c.traySignOuts : 0u);
      const tstest::json log = server.Control("GET", "/control/requests");
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0]["path"], "/v1/users/me/quota");
    }
  }
}

TEST(UserProfileControl, TheTrayPlacementSignedOutOffersSignIn) {
  ptest::ScopedScale scaled(1.0f);
  Header header(Place::Tray);
  // Signed in but without a drive, which the tray strategy shows just like nobody.
  ptest::TestAccount noDrive(u"bob", u"Bob");
  for (CAccount* account : {static_cast<CAccount*>(nullptr), static_cast<CAccount*>(&noDrive)}) {
    header.Show(account);
    EXPECT_EQ(header.Text(header.control->m_stId), CString(u"로그인"));
    EXPECT_FALSE(header.control->m_stUsage.IsWindowVisible());
    const CRect id = header.TextRect(header.control->m_stId);
    EXPECT_EQ(id.TopLeft(), CPoint(52, 11));
    EXPECT_GT(id.Width(), 0);
    // Layout had made the text 200 wide; a smaller width shows that it was fitted to the sign-in
    // text.
    EXPECT_LT(id.Width(), 200) << "as wide as the text";
  }
}

// Each press must reach the owner exactly once, wherever it lands, while message 3150, counted as
// the sign-in, is expected only for a press on the id text with nobody signed in.
TEST(UserProfileControl, PressesByState) {
  struct Case {
    Place place;
    bool signedIn;
    const char* where;
    std::size_t signIns;
  } cases[] = {
      {Place::Main, false, "id", 1},      // the hidden id text of the settings placement
      {Place::Main, false, "avatar", 0},
      {Place::Main, true, "id", 0},
      {Place::Main, true, "avatar", 0},
      {Place::Tray, false, "id", 1},
      {Place::Tray, true, "settings", 0},
  };
  for (const Case& c : cases) {
    Header header(c.place);
    ptest::TestAccount account(u"ann", u"Ann Lee");
    header.Show(c.signedIn ? &account : nullptr);
    // Taken from the text's window, which keeps its rectangle while hidden, so the settings
    // placement can be pressed there signed out too.
    CPoint point = header.TextRect(header.control->m_stId).CenterPoint();
    if (std::string(c.where) == "avatar") point = CPoint(header.control->m_pStrategy->GetAvatarLeft() + 20, 20);
    if (std::string(c.where) == "settings") point = CPoint(160, 70);
    // Sent straight to the control, so no hit test hands the press to the child text under the
    // point.
    header.control->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(point.x, point.y));
    ptest::Drain();
    EXPECT_EQ(header.owner.Count(WM_PROFILE_CONTROL_PRESSED), 1u) << c.where;
    EXPECT_EQ(header.owner.Count(3150), c.signIns) << c.where << " signed in " << c.signedIn;
  }
}

// Hovers over the picture, the name and the usage in turn on one control, so each step also has to
// undo the highlight of the step before. Leaving clears what remains.
TEST(UserProfileControl, OnlyTheTrayPlacementReactsToHoverOnPictureAndName) {
  for (Place place : {Place::Main, Place::Tray}) {
    Header header(place);
    ptest::TestAccount account(u"ann", u"Ann Lee");
    header.Show(&account);
    const int left = header.control->m_pStrategy->GetAvatarLeft();
    const int side = header.control->m_pStrategy->GetAvatarSize();
    // The picture's centre: (130, 40) in the settings placement and (20, 20) in the tray.
    const CPoint avatar(left + side / 2, side / 2);
    header.control->SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(avatar.x, avatar.y));
    EXPECT_EQ(header.control->m_bAvatarDimmed, place == Place::Tray);
    const CPoint id = header.TextRect(header.control->m_stId).CenterPoint();
    header.control->SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(id.x, id.y));
    EXPECT_EQ(header.control->m_bIdUnderlined, place == Place::Tray);
    EXPECT_FALSE(header.control->m_bAvatarDimmed) << "the pointer left the picture";
    const CPoint usage = header.TextRect(header.control->m_stUsage).CenterPoint();
    header.control->SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(usage.x, usage.y));
    EXPECT_TRUE(header.control->m_bUsageUnderlined) << "in both placements";
    header.control->SendMessage(WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(header.control->m_bUsageUnderlined);
    EXPECT_FALSE(header.control->m_bIdUnderlined);
    header.Show(nullptr);
    // The point from before still lies on the usage text, because signing out hides that text
    // without moving it. Only the missing account can keep it from being underlined.
    header.control->SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(usage.x, usage.y));
    EXPECT_FALSE(header.control->m_bUsageUnderlined) << "signed out";
  }
}

TEST(UserProfileControl, ThePictureIsTheMiddleSquareOfAWideOne) {
  // The picture is 80 x 40 and its middle square is exactly the green band, so red or blue at a
  // sampled point would mean a wrong crop or a squeezed picture.
  ptest::StorePicture(u"wide", ptest::BandsPng(20, 40, 20, 40));
  for (float scale : {1.0f, 1.5f}) {
    ptest::ScopedScale scaled(scale);
    Header header(Place::Main);
    ptest::TestAccount account(u"wide", u"Wide");
    header.Show(&account);
    const Platform::Pixels pixels = ptest::Shot(*header.control);
    // At scale 1.5 the picture starts at 135 and is 120 wide. The samples are its centre and a
    // point three pixels in from each side at half height, where the circle is widest.
    const int x = static_cast<int>(90 * scale), d = static_cast<int>(80 * scale);
    for (CPoint p : {CPoint(x + d / 2, d / 2), CPoint(x + 3, d / 2), CPoint(x + d - 4, d / 2)})
      EXPECT_TRUE(ptest::Near(pixels.At(p.x, p.y), RGB(0, 255, 0), 40)) << scale << " at " << p.x << "," << p.y;
    // The square's corner lies outside the circle, so the background colour has to be there.
    EXPECT_EQ(pixels.At(x, 0), GetThemeInfo().GetColor(2)) << "masked corner";
  }
}

}  // namespace
