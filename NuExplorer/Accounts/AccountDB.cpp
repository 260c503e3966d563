/*
 * Stores account records in one SQLite table whose text columns, apart from the last login time,
 * are enciphered under a key that the constructor makes and the destructor wipes. A write turns
 * the record into column values once and binds them to an INSERT or UPDATE; a read takes each row
 * back through FromRow. Searches encipher the wanted text and compare it with the stored column,
 * which works because equal text under one key gives equal output. Create has to have made the
 * table before the row methods can work.
 */
#include "NuExplorer/Accounts/AccountDB.h"

#include <cstring>
#include <stdexcept>

#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Accounts/AccountColumnCipher.h"
#include "OrbDatabase/PreparedStatement.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PrivateFile.h"

using namespace OrbDatabase::SQLite3;
using namespace AccountColumnCipher;

namespace {

using ReadVersion = PreparedStatement<"PRAGMA user_version/*:int*/;">;
using SetVersion = PreparedStatement<"PRAGMA user_version = 1">;
using DropTable = PreparedStatement<"DROP TABLE IF EXISTS accounts;">;
using CreateTable = PreparedStatement<
    "CREATE TABLE IF NOT EXISTS accounts(row INTEGER PRIMARY KEY AUTOINCREMENT, unique_key TEXT NOT NULL, type "
    "INTEGER NOT NULL, login_id TEXT NOT NULL, name TEXT NOT NULL, email TEXT, profile TEXT, picture TEXT, "
    "refresh_token TEXT, id_token TEXT, access_token TEXT, last_login_time TEXT, profile_picture BLOB, country_code "
    "TEXT, phone_number TEXT, domain_id TEXT, tenant_id TEXT, login_mode TEXT, cookie TEXT, success_login_url TEXT, "
    "auto_login INTEGER);">;
using InsertRow = PreparedStatement<
    "INSERT INTO accounts(unique_key, type, login_id, name, email, profile, picture, refresh_token, id_token, "
    "access_token, last_login_time, profile_picture, country_code, phone_number, domain_id, tenant_id, login_mode, "
    "cookie, success_login_url, auto_login) VALUES(?/*:unique_key:text*/, ?/*:type:enum*/, ?/*:login_id:text*/, "
    "?/*:name:text*/, ?/*:email:text?*/, ?/*:profile:text?*/, ?/*:picture:text?*/, ?/*:refresh_token:text?*/, "
    "?/*:id_token:text?*/, ?/*:access_token:text?*/, ?/*:last_login_time:text?*/, ?/*:profile_picture:blob?*/, "
    "?/*:country_code:text?*/, ?/*:phone_number:text?*/, ?/*:domain_id:text?*/, ?/*:tenant_id:text?*/, "
    "?/*:login_mode:text?*/, ?/*:cookie:text?*/, ?/*:success_login_url:text?*/, ?/*:auto_login:int?*/);">;
using UpdateAll = PreparedStatement<
    "UPDATE accounts SET unique_key = ?/*:unique_key:text*/ , type = ?/*:type:enum*/ , login_id = "
    "?/*:login_id:text*/ , name = ?/*:name:text*/ , email = ?/*:email:text?*/ , profile = ?/*:profile:text?*/ , "
    "picture = ?/*:picture:text?*/ , refresh_token = ?/*:refresh_token:text?*/ , id_token = ?/*:id_token:text?*/ , "
    "access_token = ?/*:access_token:text?*/ , last_login_time = ?/*:last_login_time:text?*/ , country_code = "
    "?/*:country_code:text?*/ , phone_number = ?/*:phone_number:text?*/ , domain_id = ?/*:domain_id:text?*/ , "
    "tenant_id = ?/*:tenant_id:text?*/ , login_mode = ?/*:login_mode:text?*/ , cookie = ?/*:cookie:text?*/ , "
    "success_login_url = ?/*:success_login_url:text?*/ , auto_login = ?/*:auto_login:int?*/ WHERE row = "
    "?/*:row:integer*/">;
using UpdatePicture = PreparedStatement<
    "UPDATE accounts SET profile_picture = ?/*:profile_picture:blob?*/ WHERE login_id = ?/*:login_id:text*/">;
using DeleteRow = PreparedStatement<"DELETE FROM accounts WHERE unique_key = ?/*:unique_key:text*/;">;

// One column list serves the three SELECTs, so FromRow can read a row from whichever found it. A
// new column has to be added here, in CREATE TABLE, in INSERT and UPDATE, and in ColumnValues,
// KD_ACCOUNT_ARGS and FromRow.
#define KD_ACCOUNT_COLUMNS                                                                                        \
  "SELECT row/*:integer*/, unique_key/*:text*/, type/*:enum*/, login_id/*:text*/, name/*:text*/, email/*:text?*/, " \
  "profile/*:text?*/, picture/*:text?*/, refresh_token/*:text?*/, id_token/*:text?*/, access_token/*:text?*/, "    \
  "last_login_time/*:text?*/, profile_picture/*:blob?*/, country_code/*:text?*/, phone_number/*:text?*/, "         \
  "domain_id/*:text?*/, tenant_id/*:text?*/, login_mode/*:text?*/, cookie/*:text?*/, success_login_url/*:text?*/, " \
  "auto_login/*:int?*/ FROM accounts"
using SelectAll = PreparedStatement<KD_ACCOUNT_COLUMNS ";">;
using SelectByKey = PreparedStatement<KD_ACCOUNT_COLUMNS " WHERE unique_key = ?/*:unique_key:text*/;">;
using SelectByLoginId = PreparedStatement<KD_ACCOUNT_COLUMNS " WHERE login_id = ?/*:login_id:text*/;">;
#undef KD_ACCOUNT_COLUMNS

using AccountRow = SelectAll::Row;
// Stops the build if the three queries no longer yield the same row type.
static_assert(std::is_same_v<AccountRow, SelectByKey::Row> && std::is_same_v<AccountRow, SelectByLoginId::Row>);

// Rebuilds a record from a row. The picture is not copied, since GetProfilePicture reads it
// separately, and the drive name and drive letter have no column, so they keep the values a new
// CAccountData has.
template <class Row>
CAccountData FromRow(const AesKeyBlock& key, const Row& r) {
  // For the columns that may be NULL: NULL is read as an empty column and so becomes an empty
  // text. A reader cannot tell the two apart.
  auto text = [&](const std::optional<std::string>& column) { return DecryptText(key, column.value_or("")); };
  CAccountData d;
  d.m_strUniqueKey = DecryptText(key, r.template Get<"unique_key">());
  d.m_nType = r.template Get<"type">();
  d.m_strLoginId = DecryptText(key, r.template Get<"login_id">());
  d.m_strName = DecryptText(key, r.template Get<"name">());
  d.m_strEmail = text(r.template Get<"email">());
  d.m_strProfile = text(r.template Get<"profile">());
  d.m_strPicture = text(r.template Get<"picture">());
  d.m_strRefreshToken = text(r.template Get<"refresh_token">());
  d.m_strIdToken = text(r.template Get<"id_token">());
  d.m_strAccessToken = text(r.template Get<"access_token">());
  // This column is plain UTF-8, written that way by ColumnValues, so it must not go through
  // DecryptText.
  d.m_strLastLoginTime = CString(Platform::Utf8ToUtf16(r.template Get<"last_login_time">().value_or("")));
  d.m_strCountryCode = text(r.template Get<"country_code">());
  d.m_strPhoneNumber = text(r.template Get<"phone_number">());
  d.m_strDomainId = text(r.template Get<"domain_id">());
  d.m_strTenantId = text(r.template Get<"tenant_id">());
  d.m_strLoginMode = text(r.template Get<"login_mode">());
  d.m_strCookie = text(r.template Get<"cookie">());
  d.m_strSuccessLoginUrl = text(r.template Get<"success_login_url">());
  d.m_bAutoLogin = r.template Get<"auto_login">().value_or(0);
  return d;
}

// The values every write binds, in the table's forms.
struct ColumnValues {
  std::string uniqueKey, loginId, name, email, profile, picture, refreshToken, idToken, accessToken, lastLoginTime,
      countryCode, phoneNumber, domainId, tenantId, loginMode, cookie, successLoginUrl;

  // The columns from countryCode on hold UTF-16LE bytes, the enciphered ones before it UTF-8. The
  // form matters most for uniqueKey and loginId: the searches encipher UTF-8, so storing these two
  // in the other form would make the lookups miss their rows.
  ColumnValues(const AesKeyBlock& key, const CAccountData& d)
      : uniqueKey(EncryptText(key, d.m_strUniqueKey)),
        loginId(EncryptText(key, d.m_strLoginId)),
        name(EncryptText(key, d.m_strName)),
        email(EncryptText(key, d.m_strEmail)),
        profile(EncryptText(key, d.m_strProfile)),
        picture(EncryptText(key, d.m_strPicture)),
        refreshToken(EncryptText(key, d.m_strRefreshToken)),
        idToken(EncryptText(key, d.m_strIdToken)),
        accessToken(EncryptText(key, d.m_strAccessToken)),
        lastLoginTime(Platform::Utf16ToUtf8(d.m_strLastLoginTime.View())),
        countryCode(EncryptWideText(key, d.m_strCountryCode)),
        phoneNumber(EncryptWideText(key, d.m_strPhoneNumber)),
        domainId(EncryptWideText(key, d.m_strDomainId)),
        tenantId(EncryptWideText(key, d.m_strTenantId)),
        loginMode(EncryptWideText(key, d.m_strLoginMode)),
        cookie(EncryptWideText(key, d.m_strCookie)),
        successLoginUrl(EncryptWideText(key, d.m_strSuccessLoginUrl)) {}
};

// Arguments shared by INSERT and UPDATE. The profile picture and the row number are left out
// because the two statements treat them differently. Each text is wrapped in a filled optional, so
// an empty text is bound as an empty string and not as NULL.
#define KD_ACCOUNT_ARGS(v, d)                                                                                      \
  Arg<"unique_key">(v.uniqueKey), Arg<"type">(d.m_nType), Arg<"login_id">(v.loginId), Arg<"name">(v.name),         \
      Arg<"email">(std::optional(v.email)), Arg<"profile">(std::optional(v.profile)),                              \
      Arg<"picture">(std::optional(v.picture)), Arg<"refresh_token">(std::optional(v.refreshToken)),               \
      Arg<"id_token">(std::optional(v.idToken)), Arg<"access_token">(std::optional(v.accessToken)),                \
      Arg<"last_login_time">(std::optional(v.lastLoginTime)), Arg<"country_code">(std::optional(v.countryCode)),   \
      Arg<"phone_number">(std::optional(v.phoneNumber)), Arg<"domain_id">(std::optional(v.domainId)),              \
      Arg<"tenant_id">(std::optional(v.tenantId)), Arg<"login_mode">(std::optional(v.loginMode)),                  \
      Arg<"cookie">(std::optional(v.cookie)), Arg<"success_login_url">(std::optional(v.successLoginUrl)),          \
      Arg<"auto_login">(std::optional<std::int32_t>(d.m_bAutoLogin))

// Readies the file before SQLite opens it; SQLite gives its journal the
// database file's mode.
const std::u16string& PreparedPath(const std::u16string& path) {
  if (const DWORD e = Platform::PreparePrivateFile(path); e != ERROR_SUCCESS)
    OrbLogger(u"Debug").Error("Cannot make the account database private: error {}", e);
  // SQLite names its rollback journal after the database with -journal added. One left by an
  // interrupted run can hold earlier pages of the accounts table, so it is restricted too.
  Platform::RestrictExistingFile(path + u"-journal");
  return path;
}

}  // namespace

std::u16string CAccountDB::DefaultPath() { return NuUtility::GetAppDataAccountsDir() + u"\\NubiloAccount.db"; }

// PreparedPath runs while the base class's argument is evaluated, hence before the base receives
// the path. The key is made afterwards and has to be in place before the first row is read or
// written.
CAccountDB::CAccountDB(const std::u16string& path) : SQLite3Manager(OrbFileSystem::WinPath(PreparedPath(path))) {
  MakeAccountColumnKey(m_columnKey);
}

CAccountDB::~CAccountDB() {
  // Writing through a volatile pointer keeps the compiler from dropping these stores, which it
  // could otherwise do because the object is about to end.
  volatile BYTE* key = m_columnKey.key;
  for (std::size_t i = 0; i < sizeof m_columnKey.key; ++i) key[i] = 0;
  volatile BYTE* iv = m_columnKey.iv;
  for (std::size_t i = 0; i < sizeof m_columnKey.iv; ++i) iv[i] = 0;
  m_columnKey.keyLength = 0;
}

// Brings the file to layout version 1. A new database reports user_version 0, so the version is
// set, the drop finds nothing and the table is made. A file already at 1 keeps its rows, while one
// with another number loses its accounts table and starts empty.
void CAccountDB::Create() {
  auto readVersion = [this] {
    RowCursor<ReadVersion> cursor(ReadVersion(*this));
    if (cursor.HasRow()) return static_cast<int>(cursor.Current().Get<"user_version">());
    // 101 is SQLite's code for a statement that has finished; without a row it counts as version
    // 0. Other codes are thrown as errors, so that a failed read is not taken for an old layout,
    // which would drop the accounts.
    if (cursor.Code() == 101) return 0;
    throw OrbException::OrbExtendedStdException<std::runtime_error>(
        std::source_location::current(),
        fmt::format("SQLite Error {}: {}", cursor.Code(), OrbDatabase::ErrorText(cursor.Code())));
  };
  // This number and the one in SetVersion must stay equal. If they differed, each call of Create
  // would drop the table.
  if (readVersion() != 1) {
    SetVersion(*this).Execute();
    // Reads the version again, so the log shows the value after the change.
    OrbLogger(u"Debug").Info("Account DB initialization (Version: {})", readVersion());
    DropTable(*this).Execute();
  }
  // IF NOT EXISTS leaves an existing table as it is, so a changed column list reaches older files
  // only together with a new version number, at the cost of their rows.
  CreateTable(*this).Execute();
}

// Looks for the record's unique key, then updates the row found or inserts a new one. The optional
// existed tells the caller which case it was, and it is set before any write.
int CAccountDB::InsertOrUpdateToken(const CAccountData& data, bool keepExisting, bool* existed) {
  const ColumnValues v(m_columnKey, data);
  const auto found = SelectByKey(*this).QueryOne(Arg<"unique_key">(v.uniqueKey));
  if (existed) *existed = found.has_value();
  if (found) {
    // The stored row stays untouched, tokens included, and 1 is returned without a statement being
    // run.
    if (keepExisting) return 1;
    // The row number picks the target. UPDATE does not name profile_picture, so a picture stored
    // earlier survives new tokens.
    return UpdateAll(*this).Execute(KD_ACCOUNT_ARGS(v, data), Arg<"row">(found->Get<"row">()));
  }
  // A new row starts with a NULL picture until UpdateProfilePicture fills it. The picture comes
  // last here although its place in the statement is before country_code: arguments are paired by
  // name.
  return InsertRow(*this).Execute(KD_ACCOUNT_ARGS(v, data),
                                  Arg<"profile_picture">(std::optional<std::vector<std::uint8_t>>()));
}

int CAccountDB::DeleteAccount(const CString& uniqueKey) {
  return DeleteRow(*this).Execute(Arg<"unique_key">(EncryptText(m_columnKey, uniqueKey)));
}

std::optional<CAccountData> CAccountDB::GetAccount(const CString& uniqueKey) {
  const auto row = SelectByKey(*this).QueryOne(Arg<"unique_key">(EncryptText(m_columnKey, uniqueKey)));
  if (!row) return std::nullopt;
  return FromRow(m_columnKey, *row);
}

std::vector<CAccountData> CAccountDB::GetAllAccounts() {
  std::vector<CAccountData> out;
  // The query has no ORDER BY, so callers should not count on an order of the accounts.
  for (RowCursor<SelectAll> cursor{SelectAll(*this)}; cursor.HasRow(); cursor.Next())
    out.push_back(FromRow(m_columnKey, cursor.Current()));
  return out;
}

// The login id is already UTF-8 and is enciphered as it is; EncryptText converts to UTF-8 before
// enciphering, so both give the same column value. No result can mean that no row has this login
// id or that its picture is NULL.
std::optional<std::vector<std::uint8_t>> CAccountDB::GetProfilePicture(const std::string& loginIdUtf8) {
  const auto row = SelectByLoginId(*this).QueryOne(Arg<"login_id">(EncryptUtf8Text(m_columnKey, loginIdUtf8)));
  if (!row) return std::nullopt;
  return row->Get<"profile_picture">();
}

// login_id carries no unique constraint, so each row with this login id gets the picture. 101 is
// also how an UPDATE that matches no row ends: true says that the statement ran through, not that
// a row changed.
bool CAccountDB::UpdateProfilePicture(const std::string& loginIdUtf8, const std::vector<std::uint8_t>& picture) {
  return UpdatePicture(*this).Execute(Arg<"profile_picture">(std::optional(picture)),
                                      Arg<"login_id">(EncryptUtf8Text(m_columnKey, loginIdUtf8))) == 101;
}
