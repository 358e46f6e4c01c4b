// Velmora: the process entry. Log writer first, then the shared session state, the command
// host, and the window. Closing the window ends the process at once: commands still running
// and a live stream are abandoned, not torn down.
#include "app/command_host.hpp"
#include "app/command_line.hpp"
#include "app/runtime.hpp"
#include "base/log.hpp"
#include "session/session_state.hpp"
#include "shell/application.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const auto answered = velmora::answer_command_line(argc, argv)) return *answered;
  velmora::log::install();
  velmora::SessionState state;
  velmora::Runtime runtime(4);
  velmora::CommandHost host(state);
  const velmora::shell::CommandService commands{
      [&host](std::string name, nlohmann::json args) { return host.call(std::move(name), std::move(args)); },
      runtime.io().get_executor()};
  const int status = velmora::shell::run_application(argc, argv, commands);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
