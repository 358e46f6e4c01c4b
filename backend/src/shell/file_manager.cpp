/*
 * Asks the desktop's file manager over D-Bus to show a file, and opens the parent folder if the
 * bus or the call fails. The steps are a chain of callbacks, with one heap Request handed along as
 * user data. Each callback takes it into a unique_ptr and releases it to the next, and finish ends
 * the chain by calling done once.
 */
#include "shell/file_manager.hpp"

#include "base/log.hpp"

#include <gio/gio.h>

#include <memory>

namespace velmora::shell {
namespace {

// Running out of time counts as a failed call, so the folder is opened after at most this wait.
constexpr int kFileManagerTimeoutMs = 5000;

struct Request {
  std::string path;
  std::function<void(std::string)> done;
};

// Owns the request, which is freed after done returns. Only a failure gives done a non-empty text.
void finish(std::unique_ptr<Request> request, GError* error) {
  if (error) log::get(log::kShell)->warn("Could not open the folder of {}: {}", request->path, error->message);
  request->done(error ? std::string("Could not open the folder: ") + error->message : std::string());
}

void open_folder(std::unique_ptr<Request> request) {
  g_autoptr(GFile) file = g_file_new_for_path(request->path.c_str());
  g_autoptr(GFile) folder = g_file_get_parent(file);
  // "/home/me/a.webm" opens "/home/me". The root has no parent, so it is opened itself.
  g_autofree char* uri = g_file_get_uri(folder ? folder : file);
  g_app_info_launch_default_for_uri_async(
      uri, nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        g_autoptr(GError) error = nullptr;
        g_app_info_launch_default_for_uri_finish(result, &error);
        finish(std::move(request), error);
      },
      request.release());
}

void on_show_items(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // Any reply counts as success; its content is not read. Without one, GLib has set the error that
  // is logged below.
  if (reply) return finish(std::move(request), nullptr);
  log::get(log::kShell)->info("No file manager answered ({}); opening the folder instead", error->message);
  open_folder(std::move(request));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
  if (!bus) return open_folder(std::move(request));
  g_autoptr(GFile) file = g_file_new_for_path(request->path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  // The "^as" format needs the closing null and copies the strings, so uri may be freed when this
  // function returns.
  const char* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, on_show_items,
                         request.release());
}

}  // namespace

void show_in_file_manager(const std::string& path, std::function<void(std::string error)> done) {
  // The Request belongs to on_bus from here, which runs whether or not the bus can be reached.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Request{path, std::move(done)});
}

}  // namespace velmora::shell
