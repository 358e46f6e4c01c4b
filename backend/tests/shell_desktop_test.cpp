// The desktop choices the shell makes without a window: where downloads go, the window state
// file, and GPU or software drawing.
#include "shell/download_folder.hpp"
#include "shell/rendering_choice.hpp"
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velmora-shell-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(DownloadFolderTest, TheHomeFolderItselfOrNothingMeansDownloadsBelowHome) {
  TempFolder home;
  fs::create_directories(home.path() / "Videos");
  const std::string home_text = home.path().string();
  struct Case {
    const char* name;
    std::string desktop_dir;
    bool unset;
    fs::path expected;
  };
  const Case cases[] = {
      {"unset", "", true, home.path() / "Downloads"},
      {"empty", "", false, home.path() / "Downloads"},
      {"the home folder", home_text, false, home.path() / "Downloads"},
      {"home with a trailing slash", home_text + "/", false, home.path() / "Downloads"},
      {"home through a dot segment", home_text + "/Videos/..", false, home.path() / "Downloads"},
      {"a folder of its own", home_text + "/Videos", false, home.path() / "Videos"},
      {"a folder that does not exist yet", "/srv/shared/downloads", false, "/srv/shared/downloads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_download_folder(c.unset ? nullptr : c.desktop_dir.c_str(), home.path()), c.expected);
  }
}

TEST(WindowStateTest, WrittenStateReadsBackAndTheFolderIsMade) {
  TempFolder state;
  const fs::path file = state.path() / "velmora" / "window.ini";
  for (const WindowState written : {WindowState{1024, 700, false}, WindowState{1500, 900, true}}) {
    ASSERT_TRUE(write_window_state(file, written));
    const auto read = read_window_state(file);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->width, written.width);
    EXPECT_EQ(read->height, written.height);
    EXPECT_EQ(read->maximized, written.maximized);
  }
}

TEST(WindowStateTest, UnusableFilesReadAsNothing) {
  TempFolder state;
  const fs::path file = state.path() / "window.ini";
  EXPECT_FALSE(read_window_state(file).has_value()) << "missing file";
  struct Case {
    const char* name;
    const char* text;
    bool usable;
  };
  const Case cases[] = {
      {"not a key file", "\x01\x02 garbage", false},
      {"no group", "width=900\nheight=600\n", false},
      {"height missing", "[window]\nwidth=900\n", false},
      {"text for a size", "[window]\nwidth=wide\nheight=600\n", false},
      {"zero", "[window]\nwidth=0\nheight=600\n", false},
      {"negative", "[window]\nwidth=900\nheight=-5\n", false},
      {"absurd", "[window]\nwidth=900000\nheight=600\n", false},
      {"flag missing", "[window]\nwidth=900\nheight=600\n", true},
      {"flag malformed", "[window]\nwidth=900\nheight=600\nmaximized=perhaps\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::trunc) << c.text;
    const auto read = read_window_state(file);
    EXPECT_EQ(read.has_value(), c.usable);
    if (read) {
      EXPECT_FALSE(read->maximized);
    }
  }
}

TEST(WindowStateTest, AnUnwritableFolderIsReportedNotThrown) {
  TempFolder state;
  const fs::path blocker = state.path() / "blocker";
  std::ofstream(blocker) << "a file where the folder should be";
  EXPECT_FALSE(write_window_state(blocker / "window.ini", {900, 600, false}));
}

TEST(RenderingChoiceTest, TheVariableOverridesAndAutoFollowsTheRenderer) {
  const GlProbe llvmpipe{"llvmpipe (LLVM 15.0.6, 256 bits)", ""};
  const GlProbe gpu{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", ""};
  const GlProbe none{std::nullopt, "Unable to create a GL context"};
  struct Case {
    const char* requested;
    GlProbe probe;
    Rendering expected;
    const char* reason_contains;
    bool probes;
  };
  const Case cases[] = {
      {"", llvmpipe, Rendering::kSoftware, "llvmpipe", true},
      {"auto", gpu, Rendering::kGpu, "UHD Graphics", true},
      {"", none, Rendering::kSoftware, "Unable to create a GL context", true},
      {"", {"softpipe", ""}, Rendering::kSoftware, "softpipe", true},
      {"", {"Software Rasterizer (swrast)", ""}, Rendering::kSoftware, "swrast", true},
      {"", {"Google SwiftShader", ""}, Rendering::kSoftware, "SwiftShader", true},
      {"AMD Radeon", gpu, Rendering::kGpu, "is not software, gpu or auto", true},
      {"software", gpu, Rendering::kSoftware, "VELMORA_RENDERING=software", false},
      {"GPU", llvmpipe, Rendering::kGpu, "VELMORA_RENDERING=gpu", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("requested '") + c.requested + "', renderer " + c.probe.renderer.value_or("none"));
    bool probed = false;
    const RenderingChoice choice = choose_rendering(c.requested, [&] {
      probed = true;
      return c.probe;
    });
    EXPECT_EQ(choice.rendering, c.expected);
    EXPECT_NE(choice.reason.find(c.reason_contains), std::string::npos) << choice.reason;
    EXPECT_EQ(probed, c.probes);
  }
}

}  // namespace
}  // namespace velmora::shell
