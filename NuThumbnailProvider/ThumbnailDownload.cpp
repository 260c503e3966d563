/*
 * Fetches one picture over HTTPS and turns it into a GDI bitmap. DownloadThumbnail first has
 * MayCarryDriveCookie compare the address's host with the configured cookie domain, then borrows a
 * pooled session, waits for the result and passes the body to DecodeThumbnail. That function reads
 * the size from the file header through ImageHeaderSize before GDI+ sees the bytes, and checks the
 * decoded size again. A failure at one of these steps ends in a null bitmap.
 */
#include "NuThumbnailProvider/ThumbnailDownload.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "NuCommon/ApplicationIni.h"
#include "NuThumbnailProvider/ThumbnailLog.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/SessionResult.h"
#include "OrbNetwork/Url.h"
#include "Platform/GdiPlus.h"
#include "Platform/Shell/Stream.h"

namespace {

constexpr char16_t kDefaultCookieDomain[] = u"kelmo.example";

// True when the host is the domain itself or lies below it, ignoring case. The character before
// the suffix has to be a dot: for kelmo.example, "api.kelmo.example" has one at index 17 - 13 - 1
// = 3 and passes, while "notkelmo.example" has a 't' at index 2 and fails. An empty domain matches
// nothing.
bool HasSuffixNoCase(const CString& host, const CString& domain) {
  if (domain.IsEmpty() || host.GetLength() < domain.GetLength()) return false;
  if (host.Right(domain.GetLength()).CompareNoCase(domain) != 0) return false;
  return host.GetLength() == domain.GetLength() || host[host.GetLength() - domain.GetLength() - 1] == u'.';
}

// The host of an https address; empty for anything else.
CString HttpsHost(const CString& url) {
  if (url.Left(8).CompareNoCase(u"https://") != 0) return CString();
  CString rest = url.Mid(8);
  int end = rest.GetLength();
  // The authority ends at whichever of the three comes first, so a slash or question mark further
  // along cannot lengthen the host.
  for (const char16_t stop : {u'/', u'?', u'#'}) {
    const int at = rest.Find(stop);
    if (at >= 0 && at < end) end = at;
  }
  CString authority = rest.Left(end);
  if (authority.Find(u'@') >= 0) return CString();  // no user part
  // A port is cut off: "api.kelmo.example:443" becomes "api.kelmo.example".
  const int colon = authority.ReverseFind(u':');
  if (colon >= 0) authority = authority.Left(colon);
  return authority;
}

uint32_t Big(const BYTE* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

uint32_t Little(const BYTE* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// Reads only fixed header fields, each branch checking first that n covers the bytes it touches.
// PNG stores its numbers big-endian, GIF and BMP little-endian.
std::optional<std::pair<uint32_t, uint32_t>> ImageHeaderSize(const BYTE* b, size_t n) {
  if (n >= 24 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0)
    return std::make_pair(Big(b + 16, 4), Big(b + 20, 4));
  if (n >= 10 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0))
    return std::make_pair(Little(b + 6, 2), Little(b + 8, 2));
  if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
    // A BMP with its rows stored top-down has a negative height. It is negated as 64 bits because
    // -2147483648 has no positive counterpart in 32.
    const auto height = static_cast<int32_t>(Little(b + 22, 4));
    return std::make_pair(Little(b + 18, 4), static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height));
  }
  if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
    // The frame header (SOFn) of a JPEG file carries its size.
    for (size_t at = 2; at + 9 <= n;) {
      if (b[at] != 0xFF) return std::nullopt;
      const BYTE marker = b[at + 1];
      // A marker may be preceded by extra 0xFF fill bytes; they are stepped over one at a time.
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      const size_t length = Big(b + at + 2, 2);
      // C4, C8 and CC lie within the SOF range but are not frame headers. In a frame header the
      // height (at + 5) comes before the width (at + 7), and the last byte read is at + 8, which
      // the loop condition covers.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        return std::make_pair(Big(b + at + 7, 2), Big(b + at + 5, 2));
      // The length counts its own two bytes, so less than 2 is malformed. A segment at 2 with
      // length 16 puts the next marker at 2 + 2 + 16 = 20.
      if (length < 2) return std::nullopt;
      at += 2 + length;
    }
  }
  return std::nullopt;
}

CString BuildThumbnailUrl(const CString& base, UINT width) {
  CString url;
  url.Format(u"%s&resourceType=thumbnail&resourceFormat=w%u", base.GetString(), width);
  return url;
}

// Anything but a plain https address gives an empty host, which is shorter than the domain and
// therefore refused.
bool MayCarryDriveCookie(const CString& url) {
  const CString domain = NuUtility::ReadApplicationIni(u"THUMBNAIL", u"CookieDomain", kDefaultCookieDomain);
  return HasSuffixNoCase(HttpsHost(url), domain);
}

// The caller owns the returned bitmap and frees it with DeleteObject; it is a GDI object and
// outlives the GDI+ session opened here.
HBITMAP DecodeThumbnail(const BYTE* bytes, size_t length) {
  if (!bytes || length == 0 || length > kMaxThumbnailBody) return nullptr;
  // A size the header gives is checked before any pixel is decoded.
  if (const auto size = ImageHeaderSize(bytes, length);
      size && (size->first > kMaxThumbnailSide || size->second > kMaxThumbnailSide))
    return nullptr;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return nullptr;
  HBITMAP bitmap = nullptr;
  IStream* stream = SHCreateMemStream(bytes, static_cast<UINT>(length));
  if (stream) {
    std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromStream(stream));
    // Checked again on the decoded image, since ImageHeaderSize gives no size for formats it does
    // not know.
    if (image && image->GetLastStatus() == Gdiplus::Ok && image->GetWidth() <= kMaxThumbnailSide &&
        image->GetHeight() <= kMaxThumbnailSide && image->GetWidth() > 0 && image->GetHeight() > 0) {
      if (image->GetHBITMAP(Gdiplus::Color(0xFFFFFFFF), &bitmap) != Gdiplus::Ok) bitmap = nullptr;
    }
    stream->Release();
  }
  // Must come after the block above, whose end destroys image: GDI+ objects have to be gone before
  // the shutdown.
  Gdiplus::GdiplusShutdown(token);
  return bitmap;
}

HBITMAP DownloadThumbnail(const CString& path, const CString& url, const CStringA& cookie) {
  // Comes before a session is taken, so a refused address causes no traffic and never sees the
  // cookie.
  if (!MayCarryDriveCookie(url)) {
    ThumbnailLog().Warn("Refused the thumbnail address of '{}': not the drive service's ({})", path, url);
    return nullptr;
  }
  ThumbnailLog().Write(OrbLog::LogLevel::Trace, "Thumbnail file information to receive.\n{{\n\tPath: {}\n\tURL: {}\n}}",
                       path, url);
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  auto& network = OrbNetwork::CHTTPNetworkManager::GetInstance();
  const CStringA target = OrbCommon::WideToAnsi(url);
  auto* session = static_cast<OrbNetwork::CHTTPSession*>(network.m_pool.GetAvailableSession(target));
  if (!session) return nullptr;
  // Heap-held: a request that does not end after its close stays with the
  // engine, which may still write into its result.
  auto result = std::make_unique<OrbNetwork::CHTTPSessionResult>();
  result->m_llMaxBodySize = static_cast<INT64>(kMaxThumbnailBody);
  session->m_pResult = result.get();
  session->SetURL(target);
  session->AddHeaderA("Cookie", cookie);
  session->AddHeaderA("Cache-Control", "no-cache");
  const DWORD flags = OrbNetwork::CHTTPNetworkManager::Request(session);
  if (flags != 0) {
    ThumbnailLog().Warn("Could not get the thumbnail(Error Code: 0x{:X}, Elapsed Time: {}, Path: {})", flags, elapsed(),
                        path);
    return nullptr;
  }
  const DWORD waited = result->WaitForCompletion(kThumbnailWaitMs);
  if (waited == WAIT_OBJECT_0 && result->m_dwStatus >= 200 && result->m_dwStatus <= 299) {
    const INT64 length = result->GetBodyLength();
    if (length <= 0) {
      ThumbnailLog().Write(OrbLog::LogLevel::Trace, "Thumbnail length of '{}' is 0({})", path, elapsed());
      return nullptr;
    }
    ThumbnailLog().Info("Thumbnail file size is {} bytes({})({})", length, elapsed(), path);
    return DecodeThumbnail(reinterpret_cast<const BYTE*>(result->GetBody()), static_cast<size_t>(length));
  }
  // With the close below, a request that never ends can hold the caller for 2 + 5 + 5 = 12
  // seconds.
  if (waited != WAIT_OBJECT_0) {
    // The pool hands the session out again only once its close is over.
    session->RequestClose();
    const bool closed = session->WaitUntilClosed(kThumbnailCloseWaitMs);
    // The result may be freed here only when the session has closed and the result has completed
    // as well.
    if (!closed || result->WaitForCompletion(kThumbnailCloseWaitMs) != WAIT_OBJECT_0) {
      // Left to the engine: it may still complete the result.
      (void)result.release();
    }
    ThumbnailLog().Write(OrbLog::LogLevel::Trace, "Network Timeout: {} ({})", elapsed(), path);
    return nullptr;
  }
  ThumbnailLog().Error("HTTP Status Code {}: {} ({})", result->m_dwStatus, elapsed(), path);
  return nullptr;
}
