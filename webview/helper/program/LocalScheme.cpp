/*
 * Serves files from mapped folders to a web view under the helper's own URI scheme. ToLocalUri
 * turns an https address of a mapped host into that scheme, and ToShownUri turns it back. A load
 * in the scheme reaches the handler set by RegisterLocalScheme, which finds the view's host
 * mapping, reads the file through ReadConfined and answers through Finish. The conversion to the
 * scheme and the handler both take URIs apart with Split, so they agree on host and path.
 */
#include "webview/helper/program/LocalScheme.h"

#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "Platform/Win32/PathMap.h"
#include "Platform/WebView/VirtualHost.h"

namespace WebViewHelper {

namespace {

struct Parts {
  std::string scheme, host, path;
};

std::optional<Parts> Split(const std::string& uri) {
  const auto schemeEnd = uri.find("://");
  if (schemeEnd == std::string::npos) return std::nullopt;
  Parts parts;
  parts.scheme = uri.substr(0, schemeEnd);
  const auto hostStart = schemeEnd + 3;
  const auto pathStart = uri.find_first_of("/?#", hostStart);
  parts.host = uri.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  parts.path = pathStart == std::string::npos ? "/" : uri.substr(pathStart);
  for (auto& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : parts.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return parts;
}

const char* MimeOf(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"}, {".htm", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"}, {".jpg", "image/jpeg"},     {".gif", "image/gif"},
      {".svg", "image/svg+xml"}, {".woff", "font/woff"},    {".woff2", "font/woff2"},   {".ico", "image/x-icon"},
  };
  for (const auto& [extension, type] : kTypes) {
    const std::string ext = extension;
    if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) return type;
  }
  return "application/octet-stream";
}

// The file's bytes when it lies below the folder after every link is
// followed.
std::optional<std::string> ReadConfined(const std::u16string& folder, const std::string& urlPath) {
  const auto file = Platform::WebView::MapVirtualHostPath(folder, urlPath);
  std::string nativeFolder, nativeFile;
  if (!file || Platform::ToNativePath(folder, nativeFolder) != 0 || Platform::ToNativePath(*file, nativeFile) != 0) return std::nullopt;
  char realFolder[PATH_MAX], realFile[PATH_MAX];
  // realpath follows links and "..", and fails for a file that doesn't exist, so the check below
  // compares real locations.
  if (!::realpath(nativeFolder.c_str(), realFolder) || !::realpath(nativeFile.c_str(), realFile)) return std::nullopt;
  // The closing slash keeps a sibling out: with the folder "/srv/app", "/srv/app2/x" doesn't start
  // with "/srv/app/".
  const std::string base = std::string(realFolder) + "/";
  if (std::string(realFile).rfind(base, 0) != 0) return std::nullopt;
  std::ifstream in(realFile, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Finish(WebKitURISchemeRequest* request, int status, std::string body, const char* mime) {
  auto* bytes = new std::string(std::move(body));
  // The stream reads the string's buffer without copying it, so its free function does nothing and
  // the string itself is tied to the stream, to be deleted with it. WebKit may still be reading
  // after this function returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()),
                                                             [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "kelmo-bytes", bytes, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, mime);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

std::optional<std::string> ToLocalUri(const std::string& uri, const LocalHosts& hosts) {
  const auto parts = Split(uri);
  if (!parts || parts->scheme != "https" || hosts.find(parts->host) == hosts.end()) return std::nullopt;
  return std::string(kLocalScheme) + "://" + parts->host + parts->path;
}

std::string ToShownUri(const std::string& uri) {
  const std::string prefix = std::string(kLocalScheme) + "://";
  if (uri.rfind(prefix, 0) != 0) return uri;
  return "https://" + uri.substr(prefix.size());
}

void RegisterLocalScheme(WebKitWebContext* context, std::function<const LocalHosts*(WebKitWebView*)> hostsOf) {
  // Kept on the heap because requests come after this call has returned; the destroy callback
  // below deletes it.
  auto* lookup = new std::function<const LocalHosts*(WebKitWebView*)>(std::move(hostsOf));
  webkit_web_context_register_uri_scheme(
      context, kLocalScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto& find = *static_cast<std::function<const LocalHosts*(WebKitWebView*)>*>(data);
        const LocalHosts* hosts = find(webkit_uri_scheme_request_get_web_view(request));
        const auto parts = Split(webkit_uri_scheme_request_get_uri(request));
        std::optional<std::string> body;
        std::string path;
        if (hosts && parts) {
          // The file and its type are found from the path without query or fragment: "/a.js?v=2"
          // reads "/a.js".
          path = parts->path.substr(0, parts->path.find_first_of("?#"));
          if (const auto folder = hosts->find(parts->host); folder != hosts->end())
            body = ReadConfined(folder->second, path);
        }
        // An unknown view, an unmapped host and an unreadable file all end in the same 404; an
        // empty file still has a body and gets 200.
        if (body) Finish(request, 200, std::move(*body), MimeOf(path));
        else Finish(request, 404, "", "text/plain");
      },
      lookup, [](gpointer p) { delete static_cast<std::function<const LocalHosts*(WebKitWebView*)>*>(p); });
  // Secure keeps WebKit from treating the scheme as mixed content in https pages; the CORS flag
  // lets it take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              kLocalScheme);
}

}  // namespace WebViewHelper
