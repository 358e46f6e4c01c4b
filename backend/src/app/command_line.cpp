/*
 * Walks the options from left to right until one settles the outcome, so with --version --help
 * only the version is printed. Help and version go to standard output with status 0, an unknown
 * option to standard error with status 2.
 */
#include "app/command_line.hpp"

#include "base/app_info.hpp"

#include <cstdio>
#include <string_view>

namespace velmora {
namespace {

constexpr std::string_view kUsage =
    "Usage: velmora [OPTION]\n"
    "Remote desktop viewer: sign in to a relay server, pick a computer, see and control it.\n"
    "\n"
    "  -h, --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "      --automation  accept a WebDriver session (for tests; a separate process each time)\n"
    "\n"
    "Environment: VELMORA_LOG sets log levels per module (e.g. info or debug),\n"
    "VELMORA_DEVTOOLS=1 enables the web inspector, VELMORA_RENDERING=software|gpu|auto.\n";

}  // namespace

std::optional<int> answer_command_line(int argc, char** argv) {
  // Starts at 1 because argv[0] is the program's name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (option == "--version") {
      // The precision of %.*s must be an int, and it bounds the output because a string_view does
      // not promise a closing zero.
      std::printf("%.*s %.*s\n", int(app_info::kProductName.size()), app_info::kProductName.data(),
                  int(app_info::kVersion.size()), app_info::kVersion.data());
      return 0;
    }
    // --automation is only let through here, and the scan goes on, so a wrong option after it is
    // still caught.
    if (option != "--automation") {
      std::fprintf(stderr, "velmora: unknown option '%s'\nTry 'velmora --help'.\n", argv[i]);
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace velmora
