// The bounded spool of one logger: one record a line, kept in a file of
// the owner alone, so that records outlive a failed upload and the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tessel {

class Spool {
 public:
  // Takes over the records an earlier process left in the file (native
  // path; its folder must exist), trimmed to the bound; a last record cut
  // short (no newline) is dropped.
  Spool(std::string path, std::size_t limit);

  // Appends a record; the oldest ones go while the spool would pass its
  // bound. A record larger than the bound on its own is dropped.
  void Add(const std::string& record);
  // The oldest records, at most maxRecords and maxBytes of them (always one
  // when any is held), and the id of the last one given.
  std::vector<std::string> Peek(std::size_t maxRecords, std::size_t maxBytes, std::uint64_t& lastId) const;
  // Forgets the records up to and including the id.
  void Drop(std::uint64_t throughId);

  bool Empty() const { return records_.empty(); }
  std::size_t Count() const { return records_.size(); }
  std::size_t Bytes() const { return bytes_; }
  // The id of the newest record ever added (0 before the first).
  std::uint64_t LastId() const { return nextId_ - 1; }
  // The id of the oldest record held; LastId() + 1 when empty.
  std::uint64_t FirstId() const { return nextId_ - records_.size(); }

 private:
  void Rewrite();
  void Append(const std::string& record);

  std::string path_;
  std::size_t limit_;
  std::deque<std::string> records_;
  std::size_t bytes_ = 0;  // the file's size: each record and its newline
  std::uint64_t nextId_ = 1;
};

}  // namespace tessel
