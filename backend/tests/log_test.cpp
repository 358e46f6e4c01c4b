/*
 * Checks the text of written log lines and the way VELMORA_LOG chooses a level for each module. A
 * test reads output either from stdout, through capture_stdout, or from a log::LogCapture that
 * collects lines while it exists. The variable takes effect through log::install(), so the
 * fixture's set() writes it first and installs second, and TearDown does the same after unsetting
 * it. Loggers are shared by module name, which is why the tests use names of their own.
 */
#include "base/log.hpp"
#include "support/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using spdlog::level::level_enum;

// Sets VELMORA_LOG and re-installs the writer; restores the default on the way out.
class LogEnv : public ::testing::Test {
 protected:
  void set(const char* value) {
    ::setenv("VELMORA_LOG", value, 1);
    log::install();
  }
  void TearDown() override {
    ::unsetenv("VELMORA_LOG");
    log::install();
  }
};

std::string capture_stdout(const std::function<void()>& write) {
  ::testing::internal::CaptureStdout();
  write();
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(LogEnv, LineHoldsUtcStampLevelModuleAndMessage) {
  set("trace");
  // The stamp is passed in rather than taken from the clock, so the whole line can be compared.
  // The seconds lie 14706 past a UTC midnight, which is 04:05:06, and the 123456 microseconds must
  // appear as six digits.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1797307506)) +
                    std::chrono::microseconds(123456);
  const auto logger = log::get(log::kStream);
  const std::string out = capture_stdout([&] {
    logger->log(when, spdlog::source_loc{}, level_enum::info, "E2E: Sent public key to agent (32 bytes)");
  });
  EXPECT_EQ(out,
            "2026-12-15T04:05:06.123456Z INFO tarnwick_viewer_lib::commands::stream: "
            "E2E: Sent public key to agent (32 bytes)\n");
}

TEST_F(LogEnv, LevelNamesAreCapitals) {
  set("trace");
  struct Case {
    level_enum level;
    const char* name;
  };
  constexpr Case kCases[] = {{level_enum::err, "ERROR"},
                             {level_enum::warn, "WARN"},
                             {level_enum::info, "INFO"},
                             {level_enum::debug, "DEBUG"},
                             {level_enum::trace, "TRACE"}};
  // The time varies here, so only its shape is fixed. Exactly one space follows the level, so
  // padding WARN to the width of ERROR would fail the match.
  const std::regex line(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z ([A-Z]+) test::levels: n=7\n)");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string out = capture_stdout([&] { log::get("test::levels")->log(c.level, "n={}", 7); });
    std::smatch match;
    // match refers into out, so out has to be a named string that outlives it.
    ASSERT_TRUE(std::regex_match(out, match, line)) << out;
    EXPECT_EQ(match[1], c.name);
  }
}

// Calls no set(), so it relies on the variable being unset when the test starts.
TEST_F(LogEnv, InfoByDefault) {
  const auto logger = log::get("test::default");
  log::LogCapture capture;
  logger->debug("hidden");
  logger->info("shown");
  logger->warn("also shown");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"INFO test::default: shown", "WARN test::default: also shown"}));
}

TEST_F(LogEnv, PerModuleLevels) {
  // Made before the variable is read: install() must reach loggers that already exist.
  const auto early = log::get("test::mod::early");
  set("warn, test::mod=debug ,test::mod::quiet=error,test::mod::early=trace");

  struct Case {
    const char* module;
    level_enum level;
  };
  // The bare "warn" is the level for modules that no entry covers. Where several entries cover a
  // module the nearest ancestor wins: test::mod::quiet::deeper lies under both test::mod=debug and
  // test::mod::quiet=error, and gets error.
  constexpr Case kCases[] = {
      {"test::mod", level_enum::debug},
      {"test::mod::child", level_enum::debug},  // covered by its ancestor
      {"test::mod::quiet", level_enum::err},
      {"test::mod::quiet::deeper", level_enum::err},
      {"test::mod::early", level_enum::trace},
      {"test::modern", level_enum::warn},  // a prefix by characters only, not a parent
      {"test::other", level_enum::warn},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.module);
    EXPECT_EQ(log::get(c.module)->level(), c.level);
  }

  log::LogCapture capture;
  log::get("test::mod::child")->debug("kept");
  log::get("test::other")->info("dropped");
  log::get("test::mod::quiet")->warn("dropped");
  early->trace("kept too");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"DEBUG test::mod::child: kept", "TRACE test::mod::early: kept too"}));
}

TEST_F(LogEnv, UnreadablePartsAreSkippedWithAWarning) {
  // Has to exist before set(), because the warnings are logged while the variable is being read.
  log::LogCapture capture;
  set("debug,loud,test::bad=noisy,=info,test::good=error");
  EXPECT_EQ(log::get("test::anything")->level(), level_enum::debug);
  EXPECT_EQ(log::get("test::good")->level(), level_enum::err);
  // Its own entry was dropped, so the module falls back to the bare "debug".
  EXPECT_EQ(log::get("test::bad")->level(), level_enum::debug);
  EXPECT_TRUE(capture.contains("WARN", "VELMORA_LOG: ignoring unreadable part \"loud\""));
  EXPECT_TRUE(capture.contains("WARN", "VELMORA_LOG: ignoring unreadable part \"test::bad=noisy\""));
  EXPECT_TRUE(capture.contains("WARN", "VELMORA_LOG: ignoring unreadable part \"=info\""));
  // Five parts, three refused: the two readable ones must add no line.
  EXPECT_EQ(capture.lines().size(), 3u);
}

TEST_F(LogEnv, CaptureSeesLinesFromOtherThreadsAndStopsWhenGone) {
  const auto logger = log::get("test::threads");
  auto capture = std::make_unique<log::LogCapture>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 50; ++i) logger->info("t{} i{}", t, i);
    });
  }
  // Joining first makes the count final: 4 threads with 50 lines each give 200.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture->lines().size(), 200u);
  EXPECT_EQ(capture->count("INFO", "t3 i49"), 1u);

  // Starts while the first capture is still attached. Removing that one must leave this one
  // working, and the 200 earlier lines must not show up here.
  log::LogCapture second;
  capture.reset();
  logger->info("after");
  EXPECT_EQ(second.lines(), std::vector<std::string>{"INFO test::threads: after"});
}

}  // namespace
}  // namespace velmora
