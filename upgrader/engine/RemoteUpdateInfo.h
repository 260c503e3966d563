// What the upgrader knows of the newest package: the ordered source pairs
// (metadata URL, package URL) with a cursor, and the metadata document of
// the last pair that loaded, with the update-type decision.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class HttpClient;

class BackupUrlInfo {
 public:
  BackupUrlInfo(std::int32_t seq, std::string metaUrl, std::string appUrl)
      : m_seq(seq), m_metaUrl(std::move(metaUrl)), m_appUrl(std::move(appUrl)) {}
  std::int32_t GetSeq() const { return m_seq; }
  std::string GetMetaUrl() const { return m_metaUrl; }
  std::string GetAppUrl() const { return m_appUrl; }

 private:
  const std::int32_t m_seq;
  const std::string m_metaUrl;
  const std::string m_appUrl;
};

class UpdateFragment {
 public:
  UpdateFragment(std::int32_t index, std::string hash, std::int32_t size)
      : m_index(index), m_hash(std::move(hash)), m_size(size) {}
  std::int32_t GetIndex() const { return m_index; }
  std::int32_t GetSize() const { return m_size; }
  std::string GetHash() const { return m_hash; }
  bool IsDone() const { return m_done; }
  void SetDone() { m_done = true; }

 private:
  std::int32_t m_index;
  std::string m_hash;
  std::int32_t m_size;
  bool m_done = false;
};

struct UpdateFilter {
  std::string from;
  std::string to;
  std::int32_t type = 0;
};

struct ReleaseNote {
  std::string name;
  std::string extra;  // nothing fills it
  std::string text;
};

struct FragmentInfo {
  std::int32_t index = 0;
  std::int32_t size = 0;
  std::string hash;
};

class RemoteUpdateInfo {
 public:
  static constexpr std::int32_t kPrimarySeq = 1000;
  static constexpr std::int32_t kLoadFailed = 2001;
  static constexpr std::int32_t kClientNotReady = -1;

  explicit RemoteUpdateInfo(HttpClient& client);

  // 0 loaded, -1 the HTTP client is not initialised, 2001 any other
  // failure. Builds the pair list on the first call; never moves the cursor.
  std::int32_t Load();
  std::int32_t GetUpdateType(const std::string& localVersion) const;
  bool IsLoaded() const { return m_loaded; }
  std::string GetCurrentMetaUrl() const;
  std::string GetCurrentAppUrl() const;
  void NextUrl() { ++m_cursor; }
  std::int32_t GetTotalSize() const { return m_totalSize; }
  std::vector<FragmentInfo> GetFragments() const;
  std::shared_ptr<UpdateFragment> GetCurrentFragment() const { return m_currentFragment; }
  std::shared_ptr<UpdateFragment> NextFragment();
  bool HasFragmentHash(const std::string& hash) const;

  // The pairs in the order they are tried.
  const std::vector<std::shared_ptr<BackupUrlInfo>>& UrlList() const { return m_urlList; }
  const std::vector<UpdateFilter>& Filters() const { return m_filters; }
  const std::vector<ReleaseNote>& ReleaseNotes() const { return m_releaseNotes; }

  // Reads the metadata document (Load does, after the download); false on
  // a JSON error (what was assigned stays).
  bool ParseDocument(const std::string& body);

  std::string version;
  std::string minVersion;
  std::string link;
  std::string hash;
  std::string verification;

 private:
  void BuildUrlList();
  void AddPair(std::shared_ptr<BackupUrlInfo> pair);
  const BackupUrlInfo* CurrentPair() const;

  std::vector<ReleaseNote> m_releaseNotes;
  std::vector<UpdateFilter> m_filters;
  std::vector<std::shared_ptr<UpdateFragment>> m_fragments;
  std::vector<std::shared_ptr<BackupUrlInfo>> m_urlList;
  bool m_loaded = false;
  std::shared_ptr<UpdateFragment> m_currentFragment;
  HttpClient& m_client;
  std::int32_t m_totalSize = 0;
  bool m_urlListBuilt = false;
  std::int32_t m_cursor = 0;
};
