// velmora-devserver: a development relay with synthetic agents. Never a production server.
#include "clip.hpp"
#include "base/log.hpp"
#include "options.hpp"
#include "server.hpp"

#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

// Leads the command line to one of three ends: the help text, a clip encoded to a file, or a
// server that runs until run() returns. Errors go to stderr, with exit code 2 for a bad command
// line and 1 when making the clip or starting the server fails.
int main(int argc, char** argv) {
  using namespace velmora::devserver;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_options(args);
  if (!options) {
    std::cerr << "velmora-devserver: " << options.error() << "\nTry 'velmora-devserver --help'.\n";
    return 2;
  }
  if (options->help) {
    std::cout << usage_text();
    return 0;
  }
  velmora::log::install();

  if (!options->make_clip.empty()) {
    const AgentConfig& a = options->agent;
    if (velmora::Status s = make_clip(options->make_clip, {a.width, a.height, a.fps, a.bitrate_kbps},
                                      options->clip_frames);
        !s) {
      std::cerr << "velmora-devserver: " << s.error() << "\n";
      return 1;
    }
    std::cout << "wrote " << options->clip_frames << " pictures (" << a.width << "x" << a.height << " at " << a.fps
              << " fps) to " << options->make_clip << std::endl;
    return 0;
  }

  DevServer server(*options);
  if (velmora::Status s = server.start(); !s) {
    std::cerr << "velmora-devserver: " << s.error() << "\n";
    return 1;
  }
  const bool ipv6 = options->address.find(':') != std::string::npos;
  // The port comes from the server, not the options, because --port 0 leaves the choice open until
  // start().
  std::cout << "listening on http://" << (ipv6 ? "[" : "") << options->address << (ipv6 ? "]" : "") << ":"
            << server.port() << std::endl;
  if (options->demo) {
    std::cout << "demo account: " << options->demo_user << " (password from --demo-password, default demo1234)"
              << std::endl;
  }
  server.run();
  return 0;
}
