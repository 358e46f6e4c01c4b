#pragma once
// Command line of velmora-devserver.
#include "faults.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::devserver {

// What every synthetic agent of this process streams.
struct AgentConfig {
  int width = 1280;
  int height = 720;
  int fps = 30;
  int bitrate_kbps = 0;  // 0: chosen from size and rate
  std::string clip_path;  // stream this Annex B file instead of encoding live
  int key_wait_ms = 2000; // how long to wait for the viewer's key before streaming unsealed
  Faults faults;
};

struct Options {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8080;
  bool demo = false;
  std::string demo_user = "demo";
  std::string demo_password = "demo1234";
  std::string accounts_file;
  AgentConfig agent;
  std::string make_clip;  // encode the scene to this file and exit
  int clip_frames = 300;
  bool help = false;
};

Result<Options> parse_options(const std::vector<std::string_view>& args);
std::string usage_text();

}  // namespace velmora::devserver
