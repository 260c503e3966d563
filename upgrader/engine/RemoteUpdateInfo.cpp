/*
 * Fetches the update metadata and answers questions about it: which kind of update applies and
 * which fragments make up the package. The first Load builds a list of URL pairs from the
 * configuration, and each Load requests the pair under the cursor. ParseDocument then fills the
 * members that GetUpdateType, GetFragments and NextFragment read, so a successful Load has to come
 * first.
 */
#include "upgrader/engine/RemoteUpdateInfo.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <map>

#include "upgrader/StringUtil.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/Log.h"
#include "upgrader/engine/MetadataValue.h"
#include "upgrader/engine/UpdateVersion.h"
#include "upgrader/httpclient/HttpClient.h"
#include "upgrader/httpclient/HttpHead.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// The member as an object or an array; a JSON error for anything else.
Object::Ptr AsObject(const Var& value) {
  // The type is tested before extracting, and a null pointer is refused too. The exception ends
  // the parsing in the caller, which catches it.
  if (value.type() != typeid(Object::Ptr)) throw Poco::JSON::JSONException("not an object");
  Object::Ptr object = value.extract<Object::Ptr>();
  if (object.isNull()) throw Poco::JSON::JSONException("not an object");
  return object;
}

Array::Ptr AsArray(const Var& value) {
  if (value.type() != typeid(Array::Ptr)) throw Poco::JSON::JSONException("not an array");
  Array::Ptr array = value.extract<Array::Ptr>();
  if (array.isNull()) throw Poco::JSON::JSONException("not an array");
  return array;
}

}  // namespace

RemoteUpdateInfo::RemoteUpdateInfo(HttpClient& client) : m_client(client) { m_releaseNotes.reserve(8); }

const BackupUrlInfo* RemoteUpdateInfo::CurrentPair() const {
  // The cast turns a negative cursor into a huge number, so one comparison covers both ends of the
  // list.
  if (static_cast<std::uint32_t>(m_cursor) >= m_urlList.size()) return nullptr;
  return m_urlList[static_cast<std::size_t>(m_cursor)].get();
}

std::string RemoteUpdateInfo::GetCurrentMetaUrl() const {
  const BackupUrlInfo* pair = CurrentPair();
  return pair ? pair->GetMetaUrl() : std::string();
}

std::string RemoteUpdateInfo::GetCurrentAppUrl() const {
  const BackupUrlInfo* pair = CurrentPair();
  return pair ? pair->GetAppUrl() : std::string();
}

// Keeps the list in falling order of seq: adding 4 to 5, 3 gives 5, 4, 3. An equal seq goes after
// the entries already there.
void RemoteUpdateInfo::AddPair(std::shared_ptr<BackupUrlInfo> pair) {
  auto at = std::find_if(m_urlList.begin(), m_urlList.end(),
                         [&](const auto& entry) { return entry->GetSeq() < pair->GetSeq(); });
  m_urlList.insert(at, std::move(pair));
}

void RemoteUpdateInfo::BuildUrlList() {
  const UpgradeConfig& config = UpgradeConfig::Instance();
  const std::string metaUrl = config.downloadinfourl;
  const std::string appUrl = config.downloadUrl;
  // The primary pair needs both URLs. A backup whose seq is above kPrimarySeq is later placed
  // ahead of it.
  if (!metaUrl.empty() && !appUrl.empty()) m_urlList.push_back(std::make_shared<BackupUrlInfo>(kPrimarySeq, metaUrl, appUrl));
  // Backups are optional: a broken list is ignored, and pairs added before the error stay.
  try {
    Poco::JSON::Parser parser;
    const Var parsed = parser.parse(config.downloadinfobackupurl);
    const Array::Ptr backups = AsArray(parsed);
    for (std::size_t i = 0; i < backups->size(); ++i) {
      const Object::Ptr element = AsObject(backups->get(static_cast<unsigned>(i)));
      std::string backupMeta, backupApp;
      // Stays -1 when a member is missing, and the test below then skips the entry without ending
      // the loop.
      std::int32_t seq = -1;
      if (element->has("metaUrl")) {
        backupMeta = MetadataText(*element, "metaUrl");
        if (element->has("appUrl")) {
          backupApp = MetadataText(*element, "appUrl");
          if (element->has("seq")) seq = MetadataInt(*element, "seq", 1);
        }
      }
      if (!backupMeta.empty() && !backupApp.empty() && seq >= 0)
        AddPair(std::make_shared<BackupUrlInfo>(seq, backupMeta, backupApp));
    }
  } catch (const Poco::Exception&) {
  } catch (const std::exception&) {
  }
}

// Tries one pair per call and does not move the cursor. A client that is not initialised gets its
// own code, kClientNotReady, which says nothing about the URL; a failed request or an unusable
// document gives kLoadFailed.
std::int32_t RemoteUpdateInfo::Load() {
  if (!m_urlListBuilt) {
    m_urlListBuilt = true;
    BuildUrlList();
  }
  const BackupUrlInfo* pair = CurrentPair();
  if (!pair) {
    LogError("no backup can use");
    return kLoadFailed;
  }
  const std::string url = pair->GetMetaUrl();
  HttpHead head;
  head.url = url;
  LogInfo("getRemoteFile try backup ver url " + url);
  std::string body;
  const RequestStatus status = m_client.SendSyncRequest(head, body);
  if (status == RequestStatus::NotInitialized) {
    LogError("RemoteUpdateInfo::Load return");
    return kClientNotReady;
  }
  if (status != RequestStatus::Succeeded) {
    LogError("getRemoteFile fail. rqStatus: " + std::to_string(static_cast<int>(status)) + " url: " + url);
    return kLoadFailed;
  }
  LogInfo("getRemoteFile try backup ver url success " + url);
  if (!ParseDocument(body)) return kLoadFailed;
  m_loaded = true;
  LogInfo("Update::ParseRemoteFile success." + body);
  return 0;
}

// Members are filled while parsing, so a false result can leave some already replaced; callers
// must go by the result. The two catch blocks turn wrong types and malformed JSON into false.
bool RemoteUpdateInfo::ParseDocument(const std::string& body) {
  try {
    Poco::JSON::Parser parser;
    const Object::Ptr root = AsObject(parser.parse(body));
    version = MetadataText(*root, "version");
    minVersion = MetadataText(*root, "minversion");
    link = MetadataText(*root, "link");
    hash = MetadataText(*root, "hash");

    const std::string local = Utf16ToUtf8(UpgradeConfig::Instance().version);
    // Metadata older than the running version is refused. An equal version passes here, and
    // GetUpdateType then answers kUpdateDoNot.
    if (CompareVersionStrings(local, version) > 0) {
      LogError("download meta file failed notice version :" + local + " download version:" + version + body);
      return false;
    }
    if (root->has("verification")) verification = MetadataText(*root, "verification");
    if (root->has("releasenotes")) {
      const Var notes = root->get("releasenotes");
      // Release notes of another type are skipped, whereas a malformed filter or fragments member
      // fails the whole document.
      if (notes.type() == typeid(Object::Ptr) && !notes.extract<Object::Ptr>().isNull()) {
        const Object::Ptr object = notes.extract<Object::Ptr>();
        // The map orders the notes by name, whatever order the document has: "en", "de" become
        // "de", "en".
        std::map<std::string, std::string> sorted;
        for (const auto& name : object->getNames()) sorted[name] = MetadataText(*object, name);
        m_releaseNotes.clear();
        for (const auto& [name, text] : sorted) m_releaseNotes.push_back({name, std::string(), text});
      }
    }
    if (root->has("filter")) {
      m_filters.clear();
      const Array::Ptr filters = AsArray(root->get("filter"));
      m_filters.resize(filters->size());
      for (std::size_t i = 0; i < filters->size(); ++i) {
        const Object::Ptr element = AsObject(filters->get(static_cast<unsigned>(i)));
        m_filters[i].from = MetadataText(*element, "from");
        m_filters[i].to = MetadataText(*element, "to");
        m_filters[i].type = ParseUpdateType(MetadataText(*element, "type"));
      }
    }
    if (root->has("totalSize")) m_totalSize = MetadataInt(*root, "totalSize");
    if (root->has("fragments")) {
      m_fragments.clear();
      const Array::Ptr fragments = AsArray(root->get("fragments"));
      for (std::size_t i = 0; i < fragments->size(); ++i) {
        const Object::Ptr element = AsObject(fragments->get(static_cast<unsigned>(i)));
        m_fragments.push_back(std::make_shared<UpdateFragment>(MetadataInt(*element, "index"),
                                                               MetadataText(*element, "hash"),
                                                               MetadataInt(*element, "size")));
      }
      // NextFragment starts from here and marks this one done on its first call.
      if (!m_fragments.empty()) m_currentFragment = m_fragments.front();
    }
  } catch (const Poco::Exception&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The first matching filter decides, so their order in the document matters. Both bounds are
// exclusive: a filter from 1.0 to 2.0 covers 1.5 but not 2.0. A version that no filter covers gets
// kUpdateForce.
std::int32_t RemoteUpdateInfo::GetUpdateType(const std::string& localVersion) const {
  if (version.empty() || localVersion == version) return kUpdateDoNot;
  for (const UpdateFilter& filter : m_filters) {
    if (CompareVersion(filter.from, localVersion) == -1 && CompareVersion(localVersion, filter.to) == -1) return filter.type;
  }
  return kUpdateForce;
}

// Returns copies in document order, not sorted by index. DownloadPackage derives byte positions
// from this order, so it must be kept.
std::vector<FragmentInfo> RemoteUpdateInfo::GetFragments() const {
  std::vector<FragmentInfo> copies;
  for (const auto& fragment : m_fragments) copies.push_back({fragment->GetIndex(), fragment->GetSize(), fragment->GetHash()});
  return copies;
}

// Marks the current fragment done and moves to the first one still open. With A, B and C the calls
// give B, C and then null; after that the result stays null.
std::shared_ptr<UpdateFragment> RemoteUpdateInfo::NextFragment() {
  if (m_fragments.empty() || !m_currentFragment) return nullptr;
  m_currentFragment->SetDone();
  m_currentFragment.reset();
  for (const auto& fragment : m_fragments) {
    if (!fragment->IsDone()) {
      m_currentFragment = fragment;
      break;
    }
  }
  return m_currentFragment;
}

bool RemoteUpdateInfo::HasFragmentHash(const std::string& text) const {
  return std::any_of(m_fragments.begin(), m_fragments.end(),
                     [&](const auto& fragment) { return StringUtil::EqualsNoCase(fragment->GetHash(), text); });
}
