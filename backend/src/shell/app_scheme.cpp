#include "shell/app_scheme.hpp"

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "shell/embedded_files.hpp"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>

#include <fcntl.h>

#include <string>

namespace velmora::shell {
namespace {

// Only our own files run: no frames, plugins or foreign scripts, nothing may frame the page.
// Styles may be inline (the UI sets element styles); pictures and media may come from blob:
// and data: addresses the page made itself. The page connects to nothing but itself and the
// backend's page socket.
std::string content_security_policy(const std::string& page_socket_origin) {
  std::string connect = "'self'";
  if (!page_socket_origin.empty()) connect += " " + page_socket_origin;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
         "media-src 'self' blob:; font-src 'self' data:; connect-src " +
         connect +
         "; worker-src 'self' blob:; frame-src 'none'; child-src 'none'; object-src 'none'; "
         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

// The stream's push path: a body that never ends, read from a pipe whose write end the backend
// feeds. The engine reads it on this thread as it is written, so it is written off this thread.
void serve_feed(WebKitURISchemeRequest* request, const CommandService& commands) {
  int fds[2];
  g_autoptr(GError) error = nullptr;
  if (!g_unix_open_pipe(fds, FD_CLOEXEC, &error)) {
    log::get(log::kShell)->error("Stream feed: {}", error->message);
    finish_with_error(request, error->message);
    return;
  }
  g_autoptr(GInputStream) body = g_unix_input_stream_new(fds[0], TRUE);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(body, -1);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  webkit_uri_scheme_request_finish_with_response(request, response);
  log::get(log::kShell)->info("Stream response opened");
  commands.open_feed(fds[1]);
}

void serve(WebKitURISchemeRequest* request, gpointer service) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  // WebKit hands over the path alone, but be strict: nothing after ? or # picks a file.
  if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
  const auto& commands = *static_cast<const CommandService*>(service);
  if (path == kStreamFeedPath) {
    serve_feed(request, commands);
    return;
  }

  const EmbeddedFile* file = find_embedded_file(embedded_ui_files(), path);
  if (!file) {
    finish_with_error(request, "no embedded UI files");
    return;
  }
  auto content = decompress(*file);
  if (!content) {
    log::get(log::kShell)->error("{}", content.error());
    finish_with_error(request, content.error());
    return;
  }
  auto* bytes = new Bytes(std::move(content).value());
  g_autoptr(GBytes) data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer owned) { delete static_cast<Bytes*>(owned); }, bytes);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(data);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              content_security_policy(commands.page_socket_origin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(file->path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const CommandService& commands) {
  const std::string scheme(app_info::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<CommandService*>(&commands),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velmora::shell
