// One thumbnail from the drive's thumbnail service: the address, the check
// that the drive's cookie may go there, the download with its time-outs
// and the decoding into a bitmap, each bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "Platform/Gdi/GdiTypes.h"
#include "Platform/MFC/CString.h"

inline constexpr size_t kMaxThumbnailBody = 16u << 20;
inline constexpr int kMaxThumbnailSide = 4096;
inline constexpr DWORD kThumbnailWaitMs = 2000;
inline constexpr DWORD kThumbnailCloseWaitMs = 5000;

// "%s&resourceType=thumbnail&resourceFormat=w%u".
CString BuildThumbnailUrl(const CString& base, UINT width);
// Only https addresses whose host is the cookie domain or lies below it
// get the drive's cookie. The domain is Application.ini [THUMBNAIL]
// CookieDomain, by default the drive service's own.
bool MayCarryDriveCookie(const CString& url);
// The bitmap of the picture at url fetched with the cookie, or null (the
// reason in the log). path names the item in the log.
HBITMAP DownloadThumbnail(const CString& path, const CString& url, const CStringA& cookie);
// {width, height} as a PNG, GIF, BMP or JPEG file's header gives it; none
// for other bytes.
std::optional<std::pair<uint32_t, uint32_t>> ImageHeaderSize(const BYTE* bytes, size_t length);
// A bitmap of an image file's bytes on opaque white; null for bytes that
// are not an image, or an image above the size limits (checked on the
// header before decoding where the header tells, and on the decoded image).
HBITMAP DecodeThumbnail(const BYTE* bytes, size_t length);
