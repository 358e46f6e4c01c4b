#include "shell/downloads.hpp"

#include "base/log.hpp"

#include <filesystem>
#include <string>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

fs::path download_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  fs::path folder = special ? fs::path(special) : fs::path(g_get_home_dir()) / "Downloads";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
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

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const fs::path target = unused_path(download_folder(), safe_file_name(suggested));
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, target.c_str());
  return TRUE;
}

constexpr const char* kFailedKey = "velmora-download-failed";

void on_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;  // "finished" follows "failed" too
  const char* destination = webkit_download_get_destination(download);
  log::get(log::kShell)->info("Download saved: {}", destination ? destination : "(unknown)");
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  log::get(log::kShell)->error("Download failed: {}", error ? error->message : "unknown error");
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void install_download_handler(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace velmora::shell
