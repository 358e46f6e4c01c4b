// The desktop choices the shell makes without a window: where downloads go, the window state
// file, and GPU or software drawing.
#include "shell/download_folder.hpp"
#include "shell/rendering_choice.hpp"
#include "shell/saved_file.hpp"
#include "shell/window_state.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// A folder for one test, removed with its contents at the end, even when the test has taken
// permissions away inside it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velmora-shell-XXXXXX").string();
    // mkdtemp() writes the final name over the XXXXXX in the buffer, so the pattern must be a
    // modifiable string.
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // A folder is opened up while the iterator stands on it, before increment() descends, so one
    // without permissions can be entered and removed. Links are left out because fs::permissions
    // follows them and would change the target, such as /dev/zero. Errors go to ignored, since a
    // destructor must not throw.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(DownloadFolderTest, TheHomeFolderItselfOrNothingMeansDownloadsBelowHome) {
  TempFolder home;
  // Made on disk so that "Videos/.." leads back to home for the file system as well as in the
  // text.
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

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result lists folders in order of preference: downloads, videos, home. A videos folder that
// is unset, or is home itself, becomes Videos below home, and a folder named for both purposes is
// listed once.
TEST(DownloadFolderTest, RecordingsFallBackToTheVideosFolderThenHome) {
  TempFolder home;
  const fs::path h = home.path();
  const std::string videos = (h / "Movies").string();
  const std::string downloads = (h / "Downloads").string();
  struct Case {
    const char* name;
    const char* download_dir;
    const char* videos_dir;
    std::vector<fs::path> expected;
  };
  const Case cases[] = {
      {"both set", downloads.c_str(), videos.c_str(), {h / "Downloads", h / "Movies", h}},
      {"videos unset", downloads.c_str(), nullptr, {h / "Downloads", h / "Videos", h}},
      {"videos is home", downloads.c_str(), h.c_str(), {h / "Downloads", h / "Videos", h}},
      {"one folder for both", videos.c_str(), videos.c_str(), {h / "Movies", h}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(save_folders(c.download_dir, c.videos_dir, h), c.expected);
  }
}

TEST(SavedFileTest, SuggestedNamesStayInTheFolderAndFitAnyFileSystem) {
  const std::string long_stem(300, 'r');
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";  // "é" twice the bytes of its characters
  struct Case {
    const char* name;
    std::string suggested;
    std::string expected;  // empty: only the bounds are checked
  };
  const Case cases[] = {
      {"plain", "tarnwick.mp4", "tarnwick.mp4"},
      {"a path", "../../etc/passwd", "passwd"},
      {"a folder", "videos/", "download"},
      {"dots", "..", "download"},
      {"empty", "", "download"},
      {"300 bytes", long_stem + ".mp4", ""},
      {"300 bytes without an extension", long_stem, ""},
      {"long in two-byte characters", accented + ".mp4", ""},
      // Bytes that begin no character leave nothing of the stem once it is cut.
      {"300 continuation bytes", std::string(300, '\x80') + ".mp4", "download.mp4"},
      {"300 continuation bytes without an extension", std::string(300, '\xBF'), "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = safe_file_name(c.suggested.c_str());
    if (!c.expected.empty()) {
      EXPECT_EQ(name, c.expected);
    }
    // 200 bytes leave 55 below the 255-byte name limit usual on Linux, room for a suffix such as "
    // (1)".
    EXPECT_LE(name.size(), 200u);
    // Fails if shortening cut a two-byte character in half.
    EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));
    if (fs::path(c.suggested).extension() == ".mp4") {
      EXPECT_TRUE(name.ends_with(".mp4")) << name;
    }
  }
  EXPECT_EQ(safe_file_name(nullptr), "download");
}

// Runs `claim` where folder permissions bind: as root (who passes every permission check) the
// claim runs in a child process that has given up root. Returns the claimed path or the error.
std::string claim_unprivileged(const fs::path& root, const std::function<Result<fs::path>()>& claim) {
  const auto text = [](const Result<fs::path>& r) { return r ? "ok " + r->string() : "error " + r.error(); };
  if (geteuid() != 0) return text(claim());
  fs::permissions(root, fs::perms::all, fs::perm_options::add);  // the child must reach the folders
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "error no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // The group goes first: once the user is no longer root, setgid() would be refused.
    std::string answer = setgid(65534) == 0 && setuid(65534) == 0 ? text(claim()) : "error could not give up root";
    (void)!write(pipe_fds[1], answer.data(), answer.size());
    // _exit() skips exit handlers and the flushing of output buffers copied by fork(), which the
    // parent still has to write itself.
    _exit(0);
  }
  // The parent's copy of the write end must be closed before reading, or read() would wait for an
  // end of file that cannot come.
  close(pipe_fds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  close(pipe_fds[0]);
  // Waits after reading, so a child blocked on a full pipe cannot hold both up.
  waitpid(child, nullptr, 0);
  return answer;
}

TEST(SavedFileTest, AFolderThatCannotTakeTheFileSaysWhyInsteadOfThrowing) {
  TempFolder temp;
  const fs::path t = temp.path();
  fs::create_directory(t / "loop-a");
  // loop-a/sub points to loop-b and loop-b back to loop-a/sub, so resolving either one has no end.
  fs::create_symlink(t / "loop-b", t / "loop-a" / "sub");
  fs::create_symlink(t / "loop-a" / "sub", t / "loop-b");
  std::ofstream(t / "a file") << "not a folder";
  fs::create_directories(t / "read-only");
  // The folder may be entered and listed but not written, for owner, group and others alike, so
  // the rule binds whichever of them the claim runs as.
  fs::permissions(t / "read-only", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(t / "unsearchable" / "Downloads");
  // Taken away last, as an ordinary user could not make Downloads inside afterwards.
  fs::permissions(t / "unsearchable", fs::perms::none);
  // Parts of 250 characters each fit the usual 255 limit, so it is the total, at least 5000 and
  // above Linux's 4096, that is refused.
  fs::path deep = t;
  while (deep.string().size() < 5000) deep /= std::string(250, 'd');
  struct Case {
    const char* name;
    fs::path folder;
    std::string expected;
  };
  // The error texts are the C library's messages for ELOOP, ENOTDIR, EACCES and ENAMETOOLONG. The
  // last row needs two folders made on the way.
  const Case cases[] = {
      {"a symbolic link loop", t / "loop-b" / "Downloads", "error Too many levels of symbolic links"},
      {"a file in the folder's place", t / "a file" / "Downloads", "error Not a directory"},
      {"a read-only folder", t / "read-only", "error Permission denied"},
      {"an unsearchable folder", t / "unsearchable" / "Downloads", "error Permission denied"},
      {"a path longer than any file system takes", deep, "error File name too long"},
      {"a folder not made yet", t / "new" / "Downloads", "ok " + (t / "new" / "Downloads" / "rec.mp4").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(claim_unprivileged(t, [&] { return claim_free_file(c.folder, "rec.mp4"); }), c.expected);
  }
}

TEST(SavedFileTest, TakenNamesGetASuffixAndNothingIsEverOverwritten) {
  TempFolder temp;
  const fs::path folder = temp.path();
  std::ofstream(folder / "rec.mp4") << "an earlier recording";
  fs::create_symlink(folder / "elsewhere.mp4", folder / "rec (1).mp4");  // dangling: never followed
  const std::set<std::string> held{(folder / "rec (2).mp4").string()};   // claimed, still being written

  // rec.mp4 exists, "rec (1).mp4" is taken by a link even though its target does not exist, and
  // "rec (2).mp4" is in held though not on disk, so 3 is the first free number.
  auto claimed = claim_free_file(folder, "rec.mp4", held);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(*claimed, folder / "rec (3).mp4");
  EXPECT_EQ(read_text(folder / "rec.mp4"), "an earlier recording");
  // Would exist if the claim had opened the dangling link and created its target.
  EXPECT_FALSE(fs::exists(folder / "elsewhere.mp4"));
  EXPECT_FALSE(fs::exists(folder / "rec (2).mp4"));

  // Downloads started together each get a file of their own.
  std::vector<std::string> paths(8);
  std::vector<std::thread> savers;
  // The vector has its eight elements from the start and does not grow, so the reference a thread
  // writes through stays valid. The folder "together" does not exist yet, so its creation is
  // contested too. An error text lands in the same slot and fails the is_regular_file check below.
  for (auto& path : paths) {
    savers.emplace_back([&] {
      auto mine = claim_free_file(folder / "together", "rec.mp4");
      path = mine ? mine->string() : mine.error();
    });
  }
  for (auto& saver : savers) saver.join();
  const std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), paths.size());
  for (const auto& path : paths) EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

TEST(SavedFileTest, AFailedWriteIsExplained) {
  TempFolder temp;
  // No folder has 2^64 - 1 bytes free, so lack of space is the explanation; one byte fits, so the
  // second call falls back to the message it was given.
  EXPECT_EQ(why_write_failed(temp.path(), std::numeric_limits<std::uint64_t>::max(), "Load request cancelled"),
            "No space left on device");
  EXPECT_EQ(why_write_failed(temp.path(), 1, "Load request cancelled"), "Writing stopped (Load request cancelled)");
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
  // Both sizes must be present, numeric and plausible, or the file counts as nothing. The flag is
  // optional: absent or malformed, it reads as not maximised.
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
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before it is read.
    std::ofstream(file, std::ios::trunc) << c.text;
    const auto read = read_window_state(file);
    EXPECT_EQ(read.has_value(), c.usable);
    if (read) {
      EXPECT_FALSE(read->maximized);
    }
  }
}

// Links are followed, and what they lead to decides: a link to a small file is read, one to a FIFO
// or device is not.
TEST(WindowStateTest, OnlyASmallRegularFileIsRead) {
  TempFolder state;
  const fs::path t = state.path();
  const std::string good = "[window]\nwidth=900\nheight=600\n";
  std::ofstream(t / "good.ini") << good;
  // 5030 bytes, still a valid key file since # starts a comment, so the size alone rules it out.
  std::ofstream(t / "padded.ini") << good << std::string(5000, '#');
  {
    // Scoped so that the text is flushed and the file closed before it is resized.
    std::ofstream huge(t / "huge.ini");
    huge << good;
  }
  fs::resize_file(t / "huge.ini", 512ull << 20);  // sparse: 512 MiB read as zeros
  ASSERT_EQ(mkfifo((t / "fifo.ini").c_str(), 0600), 0);
  fs::create_directory(t / "folder.ini");
  fs::create_symlink(t / "good.ini", t / "link-to-good.ini");
  fs::create_symlink(t / "fifo.ini", t / "link-to-fifo.ini");
  fs::create_symlink("/dev/zero", t / "device.ini");
  fs::create_symlink(t / "loop-b.ini", t / "loop-a.ini");
  fs::create_symlink(t / "loop-a.ini", t / "loop-b.ini");
  struct Case {
    const char* file;
    bool usable;
  };
  // A FIFO would hang a plain read for good, the huge file would take seconds and gigabytes.
  const Case cases[] = {
      {"good.ini", true},      {"padded.ini", false},   {"huge.ini", false},    {"fifo.ini", false},
      {"folder.ini", false},   {"link-to-good.ini", true}, {"link-to-fifo.ini", false},
      {"device.ini", false},   {"loop-a.ini", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(read_window_state(t / c.file).has_value(), c.usable);
  }
}

TEST(WindowStateTest, TheRestoredSizeFitsTheScreenAndNeverGoesBelowTheMinimum) {
  const WindowState fallback{1280, 800, false};
  const WindowSize minimum{800, 560};
  const WindowSize screen{1920, 1040};
  struct Case {
    const char* name;
    std::optional<WindowState> stored;
    std::optional<WindowSize> screen;
    WindowState expected;
  };
  // A stored size below the minimum is replaced by the whole fallback, flag included: 300 by 700
  // maximised gives 1280 by 800 not maximised. Width and height are then capped to the screen
  // separately, and last raised to the minimum: 900 by 600 on a 640 by 480 screen is cut to 640 by
  // 480 and ends as 800 by 560. Without a known screen there is no cap.
  const Case cases[] = {
      {"kept", WindowState{1024, 700, true}, screen, {1024, 700, true}},
      {"larger than the screen", WindowState{32768, 32768, false}, screen, {1920, 1040, false}},
      {"wider than the screen", WindowState{4000, 900, true}, screen, {1920, 900, true}},
      {"below the minimum", WindowState{300, 700, true}, screen, fallback},
      {"nothing stored", std::nullopt, screen, fallback},
      {"no screen known", WindowState{3000, 2000, false}, std::nullopt, {3000, 2000, false}},
      {"the default on a small screen", std::nullopt, WindowSize{1024, 700}, {1024, 700, false}},
      {"a screen below the minimum", WindowState{900, 600, false}, WindowSize{640, 480}, {800, 560, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowState fitted = fit_window_state(c.stored, fallback, minimum, c.screen);
    EXPECT_EQ(fitted.width, c.expected.width);
    EXPECT_EQ(fitted.height, c.expected.height);
    EXPECT_EQ(fitted.maximized, c.expected.maximized);
  }
}

// A window cut to fit a small screen keeps the size the user chose, until the user resizes it.
TEST(WindowStateTest, OnlyTheUsersChoiceIsKept) {
  const WindowState chosen{1600, 1000, false};
  const WindowSize fitted{1024, 600};
  struct Case {
    const char* name;
    WindowState now;
    WindowState expected;
  };
  // Size and flag are decided separately: a window still at the fitted 1024 by 600 gives back the
  // chosen 1600 by 1000, another size replaces it, and the flag comes from the present window in
  // all three rows.
  const Case cases[] = {
      {"opened cut to the screen", {1024, 600, false}, chosen},
      {"resized by the user", {900, 560, false}, {900, 560, false}},
      {"maximised", {1024, 600, true}, {1600, 1000, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowState kept = kept_window_state(chosen, fitted, c.now);
    EXPECT_EQ(kept.width, c.expected.width);
    EXPECT_EQ(kept.height, c.expected.height);
    EXPECT_EQ(kept.maximized, c.expected.maximized);
  }
  // No screen is passed here, so the stored width comes through uncut.
  EXPECT_EQ(chosen_window_state(WindowState{4000, 3000, false}, chosen, {640, 440}).width, 4000);
}

TEST(WindowStateTest, AnUnwritableFolderIsReportedNotThrown) {
  TempFolder state;
  // A file in the way stops the folder from being made even for root, whom permissions would not
  // stop.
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
  // The words software and gpu decide without a probe, whatever their case, as GPU shows.
  // Otherwise the renderer's name does: llvmpipe, softpipe, swrast and SwiftShader mean software,
  // and so does a failed probe, with its error as the reason. An unknown value such as "AMD
  // Radeon" is handled like auto, and the reason names the accepted words.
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
