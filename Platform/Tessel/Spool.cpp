#include "Platform/Tessel/Spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace tessel {

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Spool::Spool(std::string path, std::size_t limit) : path_(std::move(path)), limit_(limit) {
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  bool trimmed = false;
  while (std::getline(in, line)) {
    // A last line without its newline is a record cut short: not taken.
    if (in.eof()) {
      trimmed = true;
      break;
    }
    if (line.empty()) continue;
    records_.push_back(line);
    bytes_ += line.size() + 1;
    ++nextId_;
  }
  while (bytes_ > limit_ && !records_.empty()) {
    bytes_ -= records_.front().size() + 1;
    records_.pop_front();
    trimmed = true;
  }
  if (trimmed || !in.eof() || ::access(path_.c_str(), F_OK) != 0) Rewrite();
  ::chmod(path_.c_str(), 0600);
}

void Spool::Add(const std::string& record) {
  const std::size_t size = record.size() + 1;
  ++nextId_;
  if (size > limit_) {
    // Counted but never held: the id keeps telling how many were logged.
    records_.clear();
    bytes_ = 0;
    Rewrite();
    return;
  }
  bool trimmed = false;
  while (bytes_ + size > limit_ && !records_.empty()) {
    bytes_ -= records_.front().size() + 1;
    records_.pop_front();
    trimmed = true;
  }
  records_.push_back(record);
  bytes_ += size;
  if (trimmed) {
    Rewrite();
  } else {
    Append(record);
  }
}

std::vector<std::string> Spool::Peek(std::size_t maxRecords, std::size_t maxBytes, std::uint64_t& lastId) const {
  std::vector<std::string> out;
  std::size_t bytes = 0;
  for (const std::string& record : records_) {
    if (!out.empty() && (out.size() >= maxRecords || bytes + record.size() > maxBytes)) break;
    out.push_back(record);
    bytes += record.size();
  }
  lastId = FirstId() + out.size() - 1;
  return out;
}

void Spool::Drop(std::uint64_t throughId) {
  bool changed = false;
  while (!records_.empty() && FirstId() <= throughId) {
    bytes_ -= records_.front().size() + 1;
    records_.pop_front();
    changed = true;
  }
  if (changed) Rewrite();
}

void Spool::Append(const std::string& record) {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // the record stays in memory
  std::string line = record;
  line += '\n';
  WriteAll(fd, line.data(), line.size());
  ::close(fd);
}

void Spool::Rewrite() {
  const std::string temporary = path_ + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool ok = true;
  for (const std::string& record : records_) {
    ok = ok && WriteAll(fd, record.data(), record.size()) && WriteAll(fd, "\n", 1);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path_.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace tessel
