#include "shell/downloads.hpp"

#include "base/log.hpp"
#include "shell/download_folder.hpp"
#include "shell/page_events.hpp"

#include <filesystem>
#include <set>
#include <string>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

std::set<std::string>& saved_files() {
  static std::set<std::string> files;  // main thread only
  return files;
}

fs::path download_folder() {
  fs::path folder = choose_download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) log::get(log::kShell)->warn("Could not create {}: {}", folder.string(), error.message());
  return folder;
}

// The suggested name comes from the page: keep its last component only, so it can never
// point outside the download folder.
std::string safe_file_name(const char* suggested) {
  std::string name = suggested ? fs::path(suggested).filename().string() : "";
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

fs::path unused_path(const fs::path& folder, const std::string& name) {
  fs::path candidate = folder / name;
  const std::string stem = fs::path(name).stem().string();
  const std::string extension = fs::path(name).extension().string();
  for (int n = 1; fs::exists(candidate); ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
  }
  return candidate;
}

constexpr const char* kFailedKey = "velmora-download-failed";
constexpr const char* kNameKey = "velmora-download-name";

std::string name_of(WebKitDownload* download) {
  if (const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kNameKey))) return name;
  WebKitURIResponse* response = webkit_download_get_response(download);
  return safe_file_name(response ? webkit_uri_response_get_suggested_filename(response) : nullptr);
}

void tell_page(WebKitDownload* download, const Json& detail) {
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    dispatch_page_event(view, kDownloadEvent, detail);
  }
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const fs::path target = unused_path(download_folder(), safe_file_name(suggested));
  g_object_set_data_full(G_OBJECT(download), kNameKey, g_strdup(target.filename().c_str()), g_free);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, target.c_str());
  return TRUE;
}

void on_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;  // "finished" follows "failed" too
  const char* destination = webkit_download_get_destination(download);
  if (!destination) return;
  const fs::path saved(destination);
  saved_files().insert(saved.string());
  log::get(log::kShell)->info("Download saved: {}", saved.string());
  tell_page(download, Json{{"path", saved.string()},
                           {"folder", saved.parent_path().string()},
                           {"name", saved.filename().string()}});
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  const std::string reason = error ? error->message : "unknown error";
  log::get(log::kShell)->error("Download failed: {}", reason);
  tell_page(download, Json{{"error", reason}, {"name", name_of(download)}});
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void install_download_handler(WebKitNetworkSession* session) {
  constexpr const char* kInstalledKey = "velmora-downloads";
  if (!session || g_object_get_data(G_OBJECT(session), kInstalledKey)) return;
  g_object_set_data(G_OBJECT(session), kInstalledKey, GINT_TO_POINTER(1));
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
}

bool saved_this_run(const std::string& path) { return saved_files().contains(path); }

}  // namespace velmora::shell
