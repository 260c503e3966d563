// The trash of the consumer storage service: its size, its pages, restoring
// and deleting items for good, emptying it, and a trashed item's thumbnail.
#include <json/json.h>

#include <cstring>
#include <memory>

#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/ExplorerManager/ShellMessages/TrashMessages.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/StringUtil.h"
#include "OrbCommon/UrlText.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/MFC/ObList.h"

namespace {

// GetTrashList asks for at most this many rows in one call, so a fuller trash takes further calls
// with another startNum.
constexpr int kTrashPageRows = 200;
// The restore target folder has no resource key.
constexpr int kNoTargetKey = 3102;

// A missing, null or non-integer value reads as 0; asInt64 without the test would throw on text.
std::int64_t Int64(const Json::Value& value) { return value.isInt64() ? value.asInt64() : 0; }
// Takes numbers above the signed 64-bit range too, which Int64 would turn into 0.
std::uint64_t UInt64(const Json::Value& value) { return value.isUInt64() ? value.asUInt64() : 0; }

CString Utf8(const Json::Value& value) {
  return value.isString() ? OrbCommon::Utf8ToWide(CStringA(value.asCString())) : CString();
}

// Takes over the buffer that AnsiToWide returns and frees it with operator delete once the CString
// has copied it; a null buffer gives an empty string.
CString Ansi(const Json::Value& value) {
  if (!value.isString()) return CString();
  std::unique_ptr<WCHAR, void (*)(void*)> wide(AnsiToWide(value.asCString()), ::operator delete);
  return wide ? CString(wide.get()) : CString();
}

// Expects a JSON object, since looking up a name in an array or a string throws. Absent fields
// become 0 or empty.
void FillTrash(CQuilletTrash& trash, const Json::Value& item) {
  trash.m_strResourceKey = Ansi(item["resourceKey"]);
  // A number of 2^63 or more turns negative here, but the bits are kept, and GetTrashThumbnail
  // casts it back to the same unsigned number.
  trash.m_llResourceNo = static_cast<INT64>(UInt64(item["resourceNo"]));
  const Json::Value& type = item["resourceType"];
  // Another or missing type leaves m_nType as the constructor set it.
  if (type.isString()) {
    if (std::strcmp(type.asCString(), "folder") == 0) trash.m_nType = 2;
    else if (std::strcmp(type.asCString(), "file") == 0) trash.m_nType = 3;
  }
  trash.m_llSize = Int64(item["resourceSize"]);
  trash.m_strName = Utf8(item["resourceName"]);
  trash.m_strOriginalPath = Utf8(item["originalPath"]);
  // Integer division drops the last three digits: 1700000000123 becomes 1700000000. A missing date
  // stays 0.
  trash.m_llLastUpdateTime = Int64(item["updateDate"]) / 1000;
  trash.m_llDeletionTime = Int64(item["deleteDate"]) / 1000;
}

// The reason a trash request failed, from the last server error the
// standard call left: no status reads as 0.
int FailureReason() {
  const std::uint32_t last = GetServerLastError();
  return last == kQuilletNoStatus ? 0 : static_cast<int>(last);
}

}  // namespace

// Returns 1 with both outputs set. On failure it returns 0 and leaves size and cycle as the caller
// had them.
int CQuilletServerManager::GetTrashInfo(INT64& size, INT32& cycle) {
  OrbCommon::CScopeTimer timer(u"Recycle", u"CQuilletServerManager::GetTrashInfo");
  SetServerLastError(0);
  QuilletRequest request(*this, m_strServiceHost + u"/api/v1/user/quota/recycle");
  if (!Exchange(request, "CQuilletServerManager::GetTrashInfo")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  if (ReplyCode(reply, "CQuilletServerManager::GetTrashInfo", true, CodeForm::Text) != 0) return 0;
  const Json::Value& result = reply["result"];
  size = Int64(result["size"]);
  cycle = result["cycle"].isInt() ? result["cycle"].asInt() : 0;
  return 1;
}

// Appends one page to the list without clearing it first. The items are created with new and no
// pointer is kept here, so whoever holds the list has to free them.
int CQuilletServerManager::GetTrashList(CObList& list, const UINT32* startNum, INT32& totalCount) {
  OrbCommon::CScopeTimer timer(u"Recycle", u"CQuilletServerManager::GetTrashList");
  SetServerLastError(0);
  CString url;
  url.Format(u"%s/service/waste/list?sort=delete&order=desc&startNum=%d&pagingRow=%d", m_strServiceHost.GetString(),
             static_cast<int>(startNum ? *startNum : 0), kTrashPageRows);
  QuilletRequest request(*this, url);
  if (!Exchange(request, "CQuilletServerManager::GetTrashList")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  if (ReplyCode(reply, "CQuilletServerManager::GetTrashList", true, CodeForm::Text) != 0) return 0;
  const Json::Value& result = reply["result"];
  const Json::Value& items = result["list"];
  totalCount = result["totalCount"].isInt() ? result["totalCount"].asInt() : 0;
  // A result without a list still succeeds: totalCount is set and nothing is appended.
  if (!items.isArray()) return 1;
  for (Json::ArrayIndex i = 0; i < items.size(); ++i) {
    auto* trash = new CQuilletTrash;
    // An entry that is not an object is still appended, with its fields unfilled, so the list
    // grows by exactly the length of the array.
    if (items[i].isObject()) FillTrash(*trash, items[i]);
    list.AddTail(trash);
  }
  return 1;
}

// Sends one request for RestoreTrashList, DeleteTrashList or EmptyTrash and returns a reason code.
// The callers go on at 0 and stop at other values.
int CQuilletServerManager::TrashItemRequest(const CString& url, const char* method, bool marksQuotaStale) {
  QuilletRequest request(*this, url);
  if (!Exchange(request, method)) return FailureReason();
  // Set before the reply is parsed, so the quota also counts as stale when the reply is unreadable
  // or carries an error code.
  if (marksQuotaStale) m_bQuotaStale = 1;
  Json::Value reply;
  if (!ParseReply(request, reply)) return FailureReason();
  const int code = ReplyCode(reply, method, true, CodeForm::Number);
  return code;
}

// Restores one item per request, in list order, and stops at the first non-zero reason; items
// already restored stay restored. With five items and the third refused, restored is 2 and failed
// is 5 - 2 = 3, which covers the refused item and the two never tried. failed and error are
// written only on failure, so the caller should set them beforehand.
int CQuilletServerManager::RestoreTrashList(CObList& items, INT32& restored, INT32& failed, INT32& error,
                                            CString targetFolder) {
  OrbCommon::CScopeTimer timer(u"Recycle", u"CQuilletServerManager::RestoreTrashList");
  SetServerLastError(0);
  restored = 0;
  const INT32 total = static_cast<INT32>(items.GetCount());
  CString targetKey;
  if (!targetFolder.IsEmpty()) {
    // Resolved once, ahead of the loop: an unknown target folder fails the whole list before a
    // single restore request goes out.
    targetKey = PathToID(targetFolder);
    if (targetKey.IsEmpty()) {
      failed = total;
      error = kNoTargetKey;
      SetServerLastError(kServerNotAllowed);
      return 0;
    }
  }
  for (POSITION at = items.GetHeadPosition(); at;) {
    // GetNext also moves the position forward. An object of another type casts to null and is sent
    // with an empty key.
    const auto* trash = dynamic_cast<const CQuilletTrash*>(items.GetNext(at));
    CString url = m_strApiHost + u"/recycled/restore.api?resourceKey=" +
                  OrbCommon::QueryValueEncode(trash ? trash->m_strResourceKey : CString());
    // Without a target folder the parameter is left out, and the service decides where the item
    // goes.
    if (!targetKey.IsEmpty()) url += u"&toParentKey=" + OrbCommon::QueryValueEncode(targetKey);
    const int reason = TrashItemRequest(url, "CQuilletServerManager::RestoreTrashList", false);
    if (reason != 0) {
      failed = total - restored;
      error = reason;
      return 0;
    }
    ++restored;
  }
  return 1;
}

// Works like RestoreTrashList, but its requests also mark the quota stale. With four items and the
// first refused, deleted is 0 and failed is 4; failed and error are untouched on success.
int CQuilletServerManager::DeleteTrashList(CObList& items, INT32& deleted, INT32& failed, INT32& error) {
  OrbCommon::CScopeTimer timer(u"Recycle", u"CQuilletServerManager::DeleteTrashList");
  SetServerLastError(0);
  deleted = 0;
  const INT32 total = static_cast<INT32>(items.GetCount());
  for (POSITION at = items.GetHeadPosition(); at;) {
    const auto* trash = dynamic_cast<const CQuilletTrash*>(items.GetNext(at));
    const CString url = m_strApiHost + u"/recycled/delete.api?resourceKey=" +
                        OrbCommon::QueryValueEncode(trash ? trash->m_strResourceKey : CString());
    const int reason = TrashItemRequest(url, "CQuilletServerManager::DeleteTrashList", true);
    if (reason != 0) {
      failed = total - deleted;
      error = reason;
      return 0;
    }
    ++deleted;
  }
  return 1;
}

// Uses the same address as a single deletion, with the user id in place of an item's key and
// resourceKeyType=id to say so. GetUserInfo fills m_strUserId, so it has to succeed first.
int CQuilletServerManager::EmptyTrash() {
  OrbCommon::CScopeTimer timer(u"Recycle", u"CQuilletServerManager::EmptyTrash");
  SetServerLastError(0);
  const CString url = m_strApiHost + u"/recycled/delete.api?resourceKey=" + OrbCommon::QueryValueEncode(m_strUserId) +
                      u"&resourceKeyType=id";
  return TrashItemRequest(url, "CQuilletServerManager::EmptyTrash", true) == 0 ? 1 : 0;
}

// The marker searched for in the headers includes its line end, so a value of 10 does not pass for
// 1. The output image is changed only after the marker and the length have been checked.
bool CQuilletServerManager::GetTrashThumbnail(const CQuilletTrash& item, CTrashThumbnail& thumbnail) {
  OrbCommon::CScopeTimer timer(u"Recycle", u"CQuilletServerManager::GetTrashThumbnail");
  SetServerLastError(0);
  const CString url = CServerModeInfo::GetInstance().provider->GetRecycleThumbnailUrl(
      static_cast<std::uint64_t>(item.m_llResourceNo), OrbCommon::QueryValueEncode(item.m_strName));
  QuilletRequest request(*this, url, false);
  if (!request.Session()) return false;
  request.Session()->AddHeader(u"Cache-Control", u"no-cache");
  if (!Exchange(request, "CQuilletServerManager::GetTrashThumbnail")) return false;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  // A reply without the service's marker holds no thumbnail.
  if (result.m_strHeaders.Find("Thumb_response: 1\r\n") < 0) return false;
  const char* body = result.GetBody();
  const INT64 length = result.GetBodyLength();
  if (length < 0) return false;
  // An empty body still returns true, and clearing the image keeps an earlier picture from being
  // shown for this item.
  if (length > 0 && body) thumbnail.m_Image.assign(body, body + length);
  else thumbnail.m_Image.clear();
  return true;
}
