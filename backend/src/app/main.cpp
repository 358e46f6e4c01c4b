// Velmora: the process entry. Log writer first, then the runtime, the shared session state, the
// command host, the page socket, and the window. Closing the window ends the process at once: commands still running
// and a live stream are abandoned, not torn down.
#include "app/command_host.hpp"
#include "app/command_line.hpp"
#include "app/runtime.hpp"
#include "commands/stream.hpp"
#include "base/app_info.hpp"
#include "base/log.hpp"
#include "net/websocket_page_server.hpp"
#include "session/session_state.hpp"
#include "shell/application.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const auto answered = velmora::answer_command_line(argc, argv)) return *answered;
  velmora::log::install();
  // The stream's push path writes into a pipe the web engine may close at any moment: that is
  // an error to handle, not a signal that ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  velmora::Runtime runtime(4);
  velmora::SessionState state(runtime.io().get_executor());
  velmora::CommandHost host(state);
  velmora::net::PageServerOptions socket_options;
  socket_options.allowed_origin = velmora::app_info::kPageOrigin;
  velmora::net::PageServerHandlers socket_handlers;
  // Input events that come this way are sealed and queued as they arrive; none is answered.
  socket_handlers.input = [&state](velmora::Bytes event) {
    velmora::commands::send_on_live_stream(state, std::move(event));
  };
  socket_handlers.open_stream = [&state, &runtime](std::shared_ptr<velmora::FeedSink> sink) {
    return velmora::commands::open_page_feed(state, runtime.io().get_executor(), std::move(sink));
  };
  const auto page_socket =
      velmora::net::WebSocketPageServer::start(runtime.io().get_executor(), socket_options, std::move(socket_handlers));
  const velmora::shell::CommandService commands{
      [&host](std::string name, nlohmann::json args) { return host.call(std::move(name), std::move(args)); },
      runtime.io().get_executor(),
      [&state, &runtime](int fd) { velmora::commands::open_page_feed(state, runtime.io().get_executor(), fd); },
      page_socket ? page_socket->origin() : std::string(),
      page_socket ? page_socket->protocol() : std::string()};
  const int status = velmora::shell::run_application(argc, argv, commands);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
