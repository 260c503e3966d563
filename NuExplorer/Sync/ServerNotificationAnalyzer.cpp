/*
 * Collects bursts of server pushes and passes them on as an ordered list of changes. Add folds
 * pushes into m_pending, which holds at most one change per path, and changes that must stay
 * separate go to m_deferred; a shared sequence number keeps the order. The analysis thread waits
 * for a quiet spell, takes both containers as one batch, lets Refine drop redundant entries and
 * calls the sink. Record, PutPending, Defer, Fold and TakeNotifications expect the caller to hold
 * m_stateMutex.
 */
#include "NuExplorer/Sync/ServerNotificationAnalyzer.h"

#include <algorithm>
#include <system_error>

#include "NuExplorer/Sync/SyncLog.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"

namespace {

// Strict and by whole elements: \a\b lies under \a, but \ab does not, and no path lies under
// itself. Without that last point each update would drop itself in Refine.
bool IsUnder(const WinPath& ancestor, const WinPath& path) {
  const auto a = ancestor.elements(), p = path.elements();
  return a.size() < p.size() && std::equal(a.begin(), a.end(), p.begin());
}

// Gives the path under which an earlier change to the same item would be pending. A rename or move
// looks under the former path, where the item was last recorded.
WinPath KeyPathOf(std::optional<NotifyAction> action, const ServerNotice& notice) {
  if (!action) return WinPath();
  switch (*action) {
    case NotifyAction::Add:
    case NotifyAction::Delete:
    case NotifyAction::CreateFilelink:
    case NotifyAction::DeleteFilelink:
    case NotifyAction::Restore:
    case NotifyAction::RecycledClear:
    case NotifyAction::Update:
      return notice.path;
    case NotifyAction::Rename:
    case NotifyAction::Move:
      return notice.sourcePath;
    case NotifyAction::CancelShared:
      return notice.collaborativePath;
    default:
      return WinPath();
  }
}

}  // namespace

ServerNotificationAnalyzer::ServerNotificationAnalyzer(ServerNotificationSink& owner)
    : ServerNotificationAnalyzer(owner, Options()) {}

ServerNotificationAnalyzer::ServerNotificationAnalyzer(ServerNotificationSink& owner, Options options)
    : m_owner(owner), m_options(options) {
  // An auto-reset event: a signal set while the thread is busy stays until its next wait, so a
  // push is not missed.
  m_wakeup = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_wakeup) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  try {
    m_thread = std::thread([this] { AnalysisThread(); });
  } catch (...) {
    // The destructor does not run when the constructor throws, so the event is closed here.
    CloseHandle(m_wakeup);
    throw;
  }
}

// The handle is closed after the join because the thread waits on it. A batch being delivered runs
// to its end first, so the sink must still be alive. The sink must not destroy the analyzer from
// its callback, as a thread cannot join itself.
ServerNotificationAnalyzer::~ServerNotificationAnalyzer() {
  {
    std::lock_guard lock(m_stateMutex);
    if (m_stop) SyncLogger().Write(OrbLog::LogLevel::Debug, std::string_view("스레드를 정지하지 못함\n"));
    m_stop = true;
    m_hasNews = true;
  }
  SetEvent(m_wakeup);
  m_thread.join();
  CloseHandle(m_wakeup);
}

std::size_t ServerNotificationAnalyzer::PendingCount() {
  std::lock_guard lock(m_stateMutex);
  return m_pending.size() + m_deferred.size();
}

void ServerNotificationAnalyzer::Add(const ServerNotice& notice) {
  const std::optional<NotifyAction> incoming = ServerActionByName(notice.action);
  // Dropped before the ticks are touched, so updates of files do not prolong the quiet period.
  if (incoming == NotifyAction::Update && notice.resourceType == u"file") {
    SyncLogger().Info("The 'Update' action of '{}' is not about sync action!", notice.path.native());
    return;
  }
  {
    std::lock_guard lock(m_stateMutex);
    const WinPath key = KeyPathOf(incoming, notice);
    const auto entry = m_pending.find(key);
    const std::optional<NotifyAction> pending =
        entry == m_pending.end() ? std::nullopt : std::optional(entry->second.action);
    if (!incoming || !Fold(notice, *incoming)) {
      if (pending)
        SyncLogger().Info("Undefined server notification transition: {} → {}", ToString(*pending), notice.action);
      else
        SyncLogger().Info("Undefined server notification transition: - → {}", notice.action);
    }
    // Pushes without a transition also restart the quiet period, although nothing is stored for
    // them. A first tick of 0 stands for no push since the last batch.
    m_lastNewsTick = GetTickCount64();
    if (m_firstNewsTick == 0) m_firstNewsTick = m_lastNewsTick;
    m_hasNews = true;
  }
  SetEvent(m_wakeup);
}

void ServerNotificationAnalyzer::Record(const ServerNotice& notice, NotifyAction action, const WinPath& path,
                                        std::optional<WinPath> sourcePath) {
  ServerNotificationInformation change;
  change.accountId = Platform::Utf16ToUtf8(notice.userIdNo);
  change.sequence = m_nextSequence++;
  change.action = action;
  change.sourcePath = std::move(sourcePath);
  change.path = path;
  change.isFolder = notice.resourceType == u"folder";
  m_pending.insert_or_assign(path, std::move(change));
}

// Stores a change at its destination. An Add, Restore or Update already pending there is deferred
// with a newer number, so it is delivered after this change; other pending actions are
// overwritten.
void ServerNotificationAnalyzer::PutPending(ServerNotificationInformation change) {
  std::optional<ServerNotificationInformation> aside;
  if (auto it = m_pending.find(change.path); it != m_pending.end()) {
    const NotifyAction a = it->second.action;
    if (a == NotifyAction::Add || a == NotifyAction::Restore || a == NotifyAction::Update) aside = it->second;
  }
  const WinPath path = change.path;
  m_pending.insert_or_assign(path, std::move(change));
  if (aside) Defer(std::move(*aside), true);
}

void ServerNotificationAnalyzer::Defer(ServerNotificationInformation change, bool newSequence) {
  if (newSequence) change.sequence = m_nextSequence++;
  m_deferred.push_back(std::move(change));
}

// Picks the transition for the change pending at the push's key path. Returning false leaves both
// containers untouched. Branches that erase the entry copy it first, since the iterator is invalid
// afterwards.
bool ServerNotificationAnalyzer::Fold(const ServerNotice& notice, NotifyAction incoming) {
  using A = NotifyAction;
  const WinPath& src = notice.sourcePath;
  const WinPath& dst = notice.path;
  const WinPath& coll = notice.collaborativePath;
  const WinPath key = KeyPathOf(incoming, notice);
  const auto entry = m_pending.find(key);
  const std::optional<A> pending = entry == m_pending.end() ? std::nullopt : std::optional(entry->second.action);
  const bool add = incoming == A::Add || incoming == A::Restore;
  const bool move = incoming == A::Rename || incoming == A::Move;
  // Takes a sequence number at once, so the moment of the call fixes the change's place in the
  // batch.
  auto moveChange = [&](std::optional<WinPath> source) {
    ServerNotificationInformation change;
    change.accountId = Platform::Utf16ToUtf8(notice.userIdNo);
    change.sequence = m_nextSequence++;
    change.action = A::Move;
    change.sourcePath = std::move(source);
    change.path = dst;
    change.isFolder = notice.resourceType == u"folder";
    return change;
  };
  auto deletionOf = [&](const ServerNotificationInformation& e, const WinPath& path, bool newSequence) {
    ServerNotificationInformation change = e;
    change.action = A::Delete;
    change.sourcePath.reset();
    change.path = path;
    Defer(std::move(change), newSequence);
  };
  auto missing = [&](const WinPath& recorded) {
    SyncLogger().Warn("Missing Noti: {}('{}') → {}('{}')", ToString(*pending), entry->second.path.native(),
                      notice.action, recorded.native());
  };

  // A Restore is recorded as an Add, a Rename as a Move, and a CancelShared as a Delete at the
  // collaborative path.
  if (!pending) {
    if (add) return Record(notice, A::Add, dst), true;
    if (move) return PutPending(moveChange(src)), true;
    if (incoming == A::Delete) return Record(notice, A::Delete, dst), true;
    if (incoming == A::CancelShared) return Record(notice, A::Delete, coll), true;
    if (incoming == A::AutouploadClassifyComplete) return Record(notice, A::AutouploadClassifyComplete, dst), true;
    if (incoming == A::Update) return Record(notice, A::Update, dst), true;
    return false;
  }
  switch (*pending) {
    case A::Add:
      if (add) return Record(notice, A::Add, dst), true;
      // No Move is reported for an item whose Add is still pending: adding \a (0) and moving it to
      // \b gives Delete \a (1) and Add \b (2).
      if (move) {
        const ServerNotificationInformation e = entry->second;
        m_pending.erase(entry);
        deletionOf(e, e.path, true);
        ServerNotificationInformation change = moveChange(std::nullopt);
        change.action = A::Add;
        PutPending(std::move(change));
        return true;
      }
      if (incoming == A::Delete) return Record(notice, A::Delete, dst), true;
      if (incoming == A::CancelShared) return Record(notice, A::Delete, coll), true;
      return false;
    case A::Delete:
      // The Delete keeps its number and the Add gets a later one, a pair that Refine reduces to
      // the Add.
      if (add) {
        deletionOf(entry->second, entry->second.path, false);
        return Record(notice, A::Add, dst), true;
      }
      if (move) {
        SyncLogger().Warn("Missing Noti: {}('{}') → {}('{}' → '{}')", ToString(*pending), entry->second.path.native(),
                          notice.action, src.native(), dst.native());
        PutPending(moveChange(src));
        return true;
      }
      if (incoming == A::Delete) {
        missing(dst);
        return Record(notice, A::Delete, dst), true;
      }
      if (incoming == A::CancelShared) {
        missing(coll);
        return Record(notice, A::Delete, coll), true;
      }
      return false;
    case A::Move:
      if (add) {
        deletionOf(entry->second, entry->second.path, false);
        return Record(notice, A::Add, dst), true;
      }
      if (move) {
        Defer(entry->second, false);
        m_pending.erase(entry);
        PutPending(moveChange(src));
        return true;
      }
      // The intermediate path vanishes: \a moved to \b and then deleted there becomes one Delete
      // of \a, under the Move's number.
      if (incoming == A::Delete || incoming == A::CancelShared) {
        const ServerNotificationInformation e = entry->second;
        m_pending.erase(entry);
        deletionOf(e, e.sourcePath.value_or(WinPath()), false);
        return true;
      }
      if (incoming == A::Update) {
        ServerNotificationInformation change = entry->second;
        change.action = A::Update;
        change.sourcePath.reset();
        change.path = dst;
        change.isFolder = notice.resourceType == u"folder";
        Defer(std::move(change), true);
        return true;
      }
      return false;
    case A::Update:
      if (incoming == A::Update) return Record(notice, A::Update, dst), true;
      // The Update must name the new path and follow the Move: Update \a (0), then a move to \b,
      // gives the Move (1) and Update \b (2).
      if (move) {
        const ServerNotificationInformation e = entry->second;
        m_pending.erase(entry);
        PutPending(moveChange(src));
        ServerNotificationInformation update = e;
        update.path = dst;
        Defer(std::move(update), true);
        return true;
      }
      return false;
    default:
      return false;
  }
}

std::vector<ServerNotificationInformation> ServerNotificationAnalyzer::TakeNotifications() {
  std::vector<ServerNotificationInformation> batch = std::move(m_deferred);
  m_deferred.clear();
  for (auto& [path, change] : m_pending) batch.push_back(std::move(change));
  m_pending.clear();
  // Numbers restart at 0 for each batch, so they order changes within one batch only.
  m_nextSequence = 0;
  m_firstNewsTick = 0;
  std::stable_sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  return batch;
}

void ServerNotificationAnalyzer::Refine(std::vector<ServerNotificationInformation>& batch) {
  // A deletion followed by a new item at its path is that new item alone.
  std::vector<bool> drop(batch.size(), false);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].action != NotifyAction::Delete) continue;
    // Only the next change at the same path decides: in Delete, Delete, Add the first Delete stays
    // and the second goes.
    for (std::size_t j = i + 1; j < batch.size(); ++j) {
      if (batch[j].path != batch[i].path) continue;
      drop[i] = batch[j].action == NotifyAction::Add;
      break;
    }
  }
  // An update of a folder covers the updates of everything inside it.
  std::vector<WinPath> updates;
  for (const auto& change : batch)
    if (change.action == NotifyAction::Update) updates.push_back(change.path);
  // Order does not matter here: an Update of \a drops one of \a\b whether it came before or after.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].action != NotifyAction::Update) continue;
    drop[i] = drop[i] || std::any_of(updates.begin(), updates.end(),
                                     [&](const WinPath& other) { return IsUnder(other, batch[i].path); });
  }
  std::vector<ServerNotificationInformation> kept;
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(batch[i]));
  batch = std::move(kept);
}

void ServerNotificationAnalyzer::AnalysisThread() {
  for (;;) {
    // Idle until the first push of a burst (or the stop).
    WaitForSingleObject(m_wakeup, INFINITE);
    // Quiet: until the quiet period has passed since the last push, or the
    // bound since the first; a push moves the first deadline on.
    for (;;) {
      ULONGLONG deadline;
      {
        std::lock_guard lock(m_stateMutex);
        if (m_stop) {
          SyncLogger().Info("ServerNotificationAnalyzer::AnalysisThread End");
          return;
        }
        m_hasNews = false;
        // With the default options and a push every 3000 ms from tick 100000 on, the quiet
        // deadline keeps moving ahead, but the bound ends the wait at 160000.
        deadline = std::min<ULONGLONG>(m_lastNewsTick + m_options.quietPeriodMs,
                                       m_firstNewsTick + m_options.maxDelayMs);
      }
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) break;
      // Reached only with now below the deadline, so the subtraction cannot wrap. The cap stays
      // one below INFINITE, which would wait without end.
      WaitForSingleObject(m_wakeup, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0xFFFFFFFEu)));
    }
    std::vector<ServerNotificationInformation> batch;
    {
      std::lock_guard lock(m_stateMutex);
      // The stop may have come since the check above. Its signal has not been consumed yet, so the
      // wait at the top of the loop returns and the thread ends there.
      if (m_stop) continue;
      m_hasNews = false;
      SyncLogger().Info("Start processing server notifications");
      batch = TakeNotifications();
    }
    Refine(batch);
    for (const auto& change : batch) {
      SyncLogger().Info("{}: ({}, {}, {})", change.sequence, ToString(change.action),
                        change.sourcePath ? change.sourcePath->native() : std::u16string(u"-"), change.path.native());
      // Runs without the lock, so the sink may call Add. It must not throw: an exception leaving
      // the thread's function ends the process.
      m_owner.AddRefinedServerNotification(change);
    }
  }
}
