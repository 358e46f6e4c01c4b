/*
 * Gives each download of the session a claimed empty file in the first folder that accepts one,
 * and lets the engine write into it. A SavePlan attached to the download holds the name, the
 * folders and the refusals so far. When writing fails, the partial file is removed and the plan
 * moves to a new download of the same URI, which starts at the next folder. The settled flag lets
 * a download's later signals pass without a second report. The two path sets are shared by all
 * downloads and have no lock.
 */
#include "shell/downloads.hpp"

#include "base/log.hpp"
#include "shell/download_folder.hpp"
#include "shell/page_events.hpp"
#include "shell/saved_file.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// Entries stay until the process ends, so a file moved or deleted later still counts as saved.
// Paths are compared as plain strings, without normalising.
std::set<std::string>& saved_files() {
  static std::set<std::string> files;  // main thread only
  return files;
}

// Files claimed for a download still being written: never handed to another one.
std::set<std::string>& held_files() {
  static std::set<std::string> files;  // main thread only
  return files;
}

// One recording's way to a folder. A folder that refuses the file, or fails while it is
// written, passes the recording on to the next folder; the page hears only the final outcome.
struct SavePlan {
  std::string name;
  std::vector<fs::path> folders;
  // Index of the folder being tried. It stays on the folder while the engine writes there and
  // moves on only after a refusal or a failed write.
  std::size_t next = 0;
  // The folder is empty when the download failed before one was chosen.
  std::vector<std::pair<fs::path, std::string>> refusals;  // folder, why
  // Empty while no file is held, which is how on_failed tells an early failure from a failed
  // write.
  fs::path claimed;
  // Set once the outcome is reported or the plan has moved to a retry; the handlers then ignore
  // this download.
  bool settled = false;
};

constexpr const char* kPlanKey = "velmora-download-plan";
constexpr const char* kConnectedKey = "velmora-download-connected";

SavePlan* plan_of(WebKitDownload* download) {
  return static_cast<SavePlan*>(g_object_get_data(G_OBJECT(download), kPlanKey));
}

// The download owns the plan from here on: GLib deletes it with the download, or when another plan
// is set under the same key.
void attach_plan(WebKitDownload* download, SavePlan* plan) {
  g_object_set_data_full(G_OBJECT(download), kPlanKey, plan, [](gpointer p) { delete static_cast<SavePlan*>(p); });
}

// Only the first call for a download builds a plan. A retry already carries one, so its own
// suggested name is ignored and the recording keeps its first name.
SavePlan* plan_for(WebKitDownload* download, const char* suggested) {
  if (SavePlan* plan = plan_of(download)) return plan;
  auto* plan = new SavePlan;
  plan->name = safe_file_name(suggested);
  plan->folders = save_folders(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD),
                               g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS), g_get_home_dir());
  attach_plan(download, plan);
  return plan;
}

// Gives up the hold on the path but leaves the file on disk. The erase needs the path, so it comes
// before the clear.
void release_claim(SavePlan& plan) {
  held_files().erase(plan.claimed.string());
  plan.claimed.clear();
}

Json refusals_of(const SavePlan& plan) {
  Json list = Json::array();
  for (const auto& [folder, why] : plan.refusals) list.push_back(Json{{"folder", folder.string()}, {"reason", why}});
  return list;
}

void tell_page(WebKitDownload* download, const Json& detail) {
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    dispatch_page_event(view, kDownloadEvent, detail);
  }
}

// Joins the refusals into one text, such as "/a: disk full; /b: read-only". Settling first makes
// the "failed" signal that a following cancel brings return early.
void report_failure(WebKitDownload* download, SavePlan& plan) {
  plan.settled = true;
  std::string reason;
  for (const auto& [folder, why] : plan.refusals) {
    if (!reason.empty()) reason += "; ";
    reason += folder.empty() ? why : folder.string() + ": " + why;
  }
  if (reason.empty()) reason = "No folder to save in";
  log::get(log::kShell)->error("Download not saved: {}", reason);
  tell_page(download, Json{{"error", reason}, {"name", plan.name}});
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  SavePlan& plan = *plan_for(download, suggested);
  // Starts at plan.next rather than 0, so a retry does not go back to the folder whose write just
  // failed.
  for (; plan.next < plan.folders.size(); ++plan.next) {
    const fs::path& folder = plan.folders[plan.next];
    auto claimed = claim_free_file(folder, plan.name, held_files());
    if (!claimed) {
      log::get(log::kShell)->warn("Cannot save {} in {}: {}", plan.name, folder.string(), claimed.error());
      plan.refusals.emplace_back(folder, claimed.error());
      continue;
    }
    plan.claimed = *claimed;
    // Held until the download finishes or fails, so that a second download with the same name gets
    // a different file.
    held_files().insert(plan.claimed.string());
    // The empty file is ours: the engine writes into it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, plan.claimed.c_str());
    return TRUE;
  }
  report_failure(download, plan);
  webkit_download_cancel(download);
  // TRUE here too: the signal has been dealt with, and the engine must not pick a destination of
  // its own.
  return TRUE;
}

void on_finished(WebKitDownload* download, gpointer) {
  SavePlan* plan = plan_of(download);
  if (!plan || plan->settled) return;  // "finished" follows "failed" too
  plan->settled = true;
  // A copy, because release_claim clears plan->claimed.
  const fs::path saved = plan->claimed;
  release_claim(*plan);
  saved_files().insert(saved.string());
  log::get(log::kShell)->info("Download saved: {}", saved.string());
  Json detail{{"path", saved.string()}, {"folder", saved.parent_path().string()}, {"name", saved.filename().string()}};
  if (!plan->refusals.empty()) detail["refused"] = refusals_of(*plan);
  tell_page(download, detail);
}

// Declared ahead because the calls form a circle: connect_download hooks up on_failed, which
// reaches save_again, which connects the retry.
void connect_download(WebKitDownload* download);

// Asks the engine for the same data again (the page's object URL still holds it); the new
// download carries the plan on to the next folder.
bool save_again(WebKitDownload* failed, SavePlan& plan) {
  WebKitWebView* view = webkit_download_get_web_view(failed);
  WebKitURIRequest* request = webkit_download_get_request(failed);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The caller has already moved plan.next past the failed folder, so this also stops the chain
  // after the last one.
  if (!view || !uri || plan.next >= plan.folders.size()) return false;
  WebKitDownload* retry = webkit_web_view_download_uri(view, uri);
  if (!retry) return false;
  // The order matters: the plan moves while settled is still false, so the retry can report its
  // own outcome. Only then is the old one settled, which silences the "finished" that follows this
  // failure.
  auto* moved = new SavePlan(std::move(plan));
  plan.settled = true;
  // Attached before the signals are connected, so on_decide_destination finds this plan and does
  // not build a fresh one that starts at the first folder.
  attach_plan(retry, moved);
  connect_download(retry);
  g_object_unref(retry);  // the engine keeps its own reference while the download runs
  return true;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  SavePlan* plan = plan_of(download);
  // A download can fail before its destination is asked for; a plan is then made here so that the
  // report has a name.
  if (!plan) plan = plan_for(download, response ? webkit_uri_response_get_suggested_filename(response) : nullptr);
  if (plan->settled) return;
  const std::string engine_reason = error ? error->message : "unknown error";
  if (plan->claimed.empty()) {  // failed before a folder was chosen: nothing to move on from
    plan->refusals.emplace_back(fs::path(), engine_reason);
    report_failure(download, *plan);
    return;
  }
  const std::uint64_t length = response ? webkit_uri_response_get_content_length(response) : 0;
  const std::uint64_t written = webkit_download_get_received_data_length(download);
  const fs::path folder = plan->claimed.parent_path();
  // Passes the bytes still to be written: with 1000 expected and 400 received, 600. When the
  // length is unknown (0) or already reached, 1 is passed, since the unsigned subtraction would
  // wrap or give 0.
  const std::string why = why_write_failed(folder, length > written ? length - written : 1, engine_reason);
  log::get(log::kShell)->warn("Writing {} failed: {} (the engine: {})", plan->claimed.string(), why, engine_reason);
  // With an error code the removal does not throw, and failing to remove the file does not stop
  // the move to the next folder.
  std::error_code ignored;
  fs::remove(plan->claimed, ignored);  // a part of the recording is no recording
  release_claim(*plan);
  plan->refusals.emplace_back(folder, why);
  ++plan->next;
  if (!save_again(download, *plan)) report_failure(download, *plan);
}

void connect_download(WebKitDownload* download) {
  // A retry is connected by save_again and may also arrive through "download-started"; the mark
  // keeps each handler from running twice.
  if (g_object_get_data(G_OBJECT(download), kConnectedKey)) return;
  g_object_set_data(G_OBJECT(download), kConnectedKey, GINT_TO_POINTER(1));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) { connect_download(download); }

}  // namespace

void install_download_handler(WebKitNetworkSession* session) {
  constexpr const char* kInstalledKey = "velmora-downloads";
  if (!session || g_object_get_data(G_OBJECT(session), kInstalledKey)) return;
  g_object_set_data(G_OBJECT(session), kInstalledKey, GINT_TO_POINTER(1));
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
}

bool saved_this_run(const std::string& path) { return saved_files().contains(path); }

}  // namespace velmora::shell
