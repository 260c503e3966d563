/*
 * Carries JSON over a stream socket in both directions. The GLib main loop calls in when bytes
 * arrive; they gather in a frame buffer, and each complete frame is cut off, parsed and handed on
 * before control returns to the loop. Sending blocks the caller until the whole frame is written
 * or fails. A failure in either direction sets the same flag and stops further sending, but only a
 * failed read ends the main loop.
 */
#include "webview/helper/program/HelperLink.h"

#include <errno.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <json/json.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "pipe/PipeFrame.h"
#include "webview/helper/HelperProtocol.h"

namespace WebViewHelper {

struct HelperLink::Buffer {
  OrbPipe::FrameBuffer frames;
};

HelperLink::HelperLink(int fd, Handler handler) : m_fd(fd), m_handler(std::move(handler)), m_buffer(new Buffer) {
  m_watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          reinterpret_cast<GUnixFDSourceFunc>(&HelperLink::OnReadable), this);
}

HelperLink::~HelperLink() {
  // OnReadable sets the id to zero when it gives up its source, so a source GLib has already
  // dropped is not removed twice.
  if (m_watch != 0) g_source_remove(m_watch);
  delete m_buffer;
}

int HelperLink::OnReadable(int, unsigned, void* self) {
  auto* link = static_cast<HelperLink*>(self);
  if (link->ReadSome()) return G_SOURCE_CONTINUE;
  link->m_watch = 0;
  link->m_gone = true;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

bool HelperLink::ReadSome() {
  BYTE chunk[65536];
  const ssize_t got = ::read(m_fd, chunk, sizeof(chunk));
  // An interrupted or momentarily empty read keeps the watch; zero bytes is end of stream and ends
  // the link below.
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) return false;
  m_buffer->frames.Append(chunk, static_cast<std::size_t>(got));
  for (;;) {
    OrbPipe::PipeFrameHeader header;
    std::span<const BYTE> payload;
    const auto cut = m_buffer->frames.Front(header, payload);
    if (cut == OrbPipe::FrameBuffer::Cut::kTooLong) return false;
    if (cut == OrbPipe::FrameBuffer::Cut::kNeedMore) return true;
    Json::Value request;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(payload.data());
    std::string errors;
    const bool parsed = header.command == kHelperFrameCommand &&
                        reader->parse(begin, begin + payload.size(), &request, &errors) && request.isObject();
    // The payload is a span, not a copy, so the frame is dropped only after parsing. It is dropped
    // even when parsing failed, so the frames behind it are still read.
    m_buffer->frames.PopFront();
    if (parsed) m_handler(request);
  }
}

bool HelperLink::Send(const Json::Value& report) {
  if (m_gone) return false;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string text = Json::writeString(builder, report);
  const auto frame = OrbPipe::BuildFrame(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT32>(text.size()),
                                         OrbPipe::kFrameKindData, kHelperFrameCommand, OrbPipe::CurrentTimeMs(),
                                         nullptr, false);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(m_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_gone = true;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool IsSocketPairEnd(int fd) {
  int type = 0, domain = 0;
  socklen_t size = sizeof(type);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
  size = sizeof(domain);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) return false;
  // Both ends of a pair are unnamed: nothing could have connected by name.
  sockaddr_un self{}, peer{};
  socklen_t selfSize = sizeof(self), peerSize = sizeof(peer);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfSize) != 0) return false;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) return false;
  // An unnamed address consists of the family alone; a socket with a name reports a longer size.
  return selfSize <= sizeof(sa_family_t) && peerSize <= sizeof(sa_family_t);
}

}  // namespace WebViewHelper
