/*
 * Drives SessionState through starts, installs and stops, and reads from recording writers which
 * stream was used or closed. begin_stream() hands out a start that install() must present; a later
 * start or disconnect() makes it void, and install() then returns false. The fixture's run()
 * completes one task before the next step, which lets a test choose the order in which tasks run,
 * while spawn() puts two on the pool to race. What counts is the order of the calls, not of the
 * tasks.
 */
#include "session/session_state.hpp"

#include "support/session/stream_fixtures.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace velmora {
namespace {

using test::finished;
using test::RecordingWriter;
using test::text;

// A stream over a recording writer, as a start would install it.
struct Stream {
  // The test holds the writer itself, so closes and sent messages can be read after the state has
  // let the stream go. It must stay above live, whose initialiser uses it.
  std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
  std::shared_ptr<LiveStream> live = std::make_shared<LiveStream>(writer, E2eCrypto::generate().value());
};

using Start = std::shared_ptr<PendingStart>;

class SessionStateTest : public test::PoolTest {
 protected:
  Start begin() { return run(state_.begin_stream()).value(); }

  bool install(const Stream& stream, Start start) { return run(state_.install(stream.live, std::move(start))).value(); }

  // A started stream, installed as the live one.
  Stream connect() {
    Stream stream;
    // EXPECT, not ASSERT: the fatal form returns without a value, which a function returning
    // Stream cannot do.
    EXPECT_TRUE(install(stream, begin()));
    return stream;
  }

  // Looks up the live stream at the time of the call; with none, the outcome is the same as for a
  // stream that has been disconnected.
  Sent::Outcome send(Bytes message) {
    auto live = state_.live();
    return live ? live->send(std::move(message)).outcome : Sent::Outcome::kNotConnected;
  }

  SessionState state_{pool_.get_executor()};
};

// What run() gives for a begin_stream task that found its start cancelled.
const std::optional<Start> kCancelled{Start{}};

TEST_F(SessionStateTest, NothingIsLiveAtFirst) {
  EXPECT_EQ(state_.live(), nullptr);
  EXPECT_EQ(state_.latest_remote_stats(), std::nullopt);
  ASSERT_TRUE(run(state_.disconnect()));
  EXPECT_EQ(state_.live(), nullptr);
}

TEST_F(SessionStateTest, DisconnectClosesTheLiveStreamOnceAndDiscardsItsQueue) {
  Stream stream = connect();
  EXPECT_EQ(state_.live(), stream.live);
  stream.live->queue_message(text("queued"));
  ASSERT_TRUE(run(state_.disconnect()));
  EXPECT_EQ(stream.writer->closes(), 1);
  EXPECT_EQ(state_.live(), nullptr);
  EXPECT_EQ(stream.live->send(text("x")).outcome, Sent::Outcome::kNotConnected);
  EXPECT_EQ(run(stream.live->recv_message()), finished<Bytes>(std::nullopt));
  ASSERT_TRUE(run(state_.disconnect()));
  EXPECT_EQ(stream.writer->closes(), 1);
}

TEST_F(SessionStateTest, AStreamTheFarSideEndedStaysToBeDrainedAndIsNotClosedAgain) {
  Stream stream = connect();
  stream.live->queue_message(text("last"));
  // Unlike disconnect(), end() leaves the queued message readable and the stream in live(). The
  // later disconnect() does not close the writer, so its count stays 0.
  stream.live->end();
  EXPECT_EQ(state_.live(), stream.live);
  EXPECT_EQ(run(stream.live->recv_message()), finished<Bytes>(text("last")));
  ASSERT_TRUE(run(state_.disconnect()));
  EXPECT_EQ(stream.writer->closes(), 0);
}

TEST_F(SessionStateTest, ANewerStartEndsTheOlderStreamAndRefusesItsLateInstall) {
  const Start older = begin();
  Stream first;
  ASSERT_TRUE(install(first, older));
  // Beginning is enough to close the first stream; the newer one need not be installed yet.
  const Start newer = begin();
  EXPECT_EQ(first.writer->closes(), 1);
  EXPECT_EQ(state_.live(), nullptr);

  Stream late;
  EXPECT_FALSE(install(late, older));
  Stream second;
  ASSERT_TRUE(install(second, newer));
  EXPECT_EQ(state_.live(), second.live);
  EXPECT_EQ(send(text("live")), Sent::Outcome::kSent);
  EXPECT_EQ(second.writer->sent(), std::vector<Bytes>{text("live")});
  EXPECT_TRUE(first.writer->sent().empty());
  EXPECT_TRUE(late.writer->sent().empty());
}

TEST_F(SessionStateTest, DisconnectSupersedesAStreamStillConnecting) {
  const Start connecting = begin();
  ASSERT_TRUE(run(state_.disconnect()));
  Stream late;
  EXPECT_FALSE(install(late, connecting));
  EXPECT_EQ(state_.live(), nullptr);
}

// A start or a stop counts from when it is called, whatever order the tasks then run in: the
// tasks here are run in the reverse of the calls.
TEST_F(SessionStateTest, LifecycleCallsCountInCallOrderNotTaskOrder) {
  {
    SCOPED_TRACE("a stop called after a start whose task has not run yet");
    // begin_stream() has been called but its task has not started, so the stop runs first though
    // it was called second. kCancelled is a null start inside an engaged optional; an empty
    // optional would not match it.
    auto begun = state_.begin_stream();
    ASSERT_TRUE(run(state_.disconnect()));
    EXPECT_EQ(run(std::move(begun)), kCancelled);
    EXPECT_EQ(state_.live(), nullptr);
  }
  {
    SCOPED_TRACE("a start overtaken by a newer one whose task runs first");
    auto older = state_.begin_stream();
    auto newer = state_.begin_stream();
    const Start newest = run(std::move(newer)).value_or(nullptr);
    ASSERT_TRUE(newest);
    Stream stream;
    ASSERT_TRUE(install(stream, newest));
    EXPECT_EQ(run(std::move(older)), kCancelled);
    EXPECT_EQ(stream.writer->closes(), 0);
    EXPECT_EQ(state_.live(), stream.live);
  }
  {
    SCOPED_TRACE("an older stop whose task runs after a newer start has set up its stream");
    auto stop = state_.disconnect();
    Stream newer = connect();
    ASSERT_TRUE(run(std::move(stop)));
    EXPECT_EQ(newer.writer->closes(), 0);
    EXPECT_EQ(send(text("live")), Sent::Outcome::kSent);
  }
  {
    SCOPED_TRACE("an older stop whose task runs late still ends the streams before it");
    Stream live = connect();
    auto stop = state_.disconnect();
    auto begun = state_.begin_stream();
    // The stop closes the stream installed before it and leaves the start called after it valid.
    ASSERT_TRUE(run(std::move(stop)));
    EXPECT_EQ(live.writer->closes(), 1);
    EXPECT_EQ(send(text("x")), Sent::Outcome::kNotConnected);
    const auto newest = run(std::move(begun));
    ASSERT_TRUE(newest && *newest);
  }
}

// Start and stop called back to back, their tasks racing on the pool: once both have run, the
// start's stream is never live.
TEST_F(SessionStateTest, AStopCalledAfterAStartAlwaysWinsTheRace) {
  // Repeated, as a single round would show just one of the possible interleavings.
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    auto begun = spawn(state_.begin_stream());
    auto stopped = spawn(state_.disconnect());
    ASSERT_EQ(begun.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready);
    stopped.get();
    // Two outcomes are right: a null start if the stop got in first, or a real one that install()
    // must then refuse.
    if (const Start start = begun.get()) {
      Stream stream;
      EXPECT_FALSE(install(stream, start));
    }
    EXPECT_EQ(state_.live(), nullptr);
  }
}

TEST_F(SessionStateTest, StatsAreKeptAcrossAStopButNotTakenFromAnOlderStream) {
  const RemoteStats stats{12.5f, 2048, 8192, 123};
  Stream older = connect();
  older.live->set_remote_stats(RemoteStats{1, 1, 1, 1});
  older.live->set_remote_stats(stats);
  ASSERT_TRUE(run(state_.disconnect()));
  EXPECT_EQ(state_.latest_remote_stats(), stats);
  // This call alone makes the older stream stale, with nothing installed in its place, so its late
  // 9s are not taken.
  begin();
  older.live->set_remote_stats(RemoteStats{9, 9, 9, 9});  // the older reader, late
  EXPECT_EQ(state_.latest_remote_stats(), stats);
}

TEST_F(SessionStateTest, CopiesShareTheRecord) {
  SessionState copy = state_;
  Stream stream;
  // The start comes from state_ and is presented to the copy, so both must know the same starts.
  ASSERT_TRUE(run(copy.install(stream.live, begin())).value());
  EXPECT_EQ(state_.live(), stream.live);
}

}  // namespace
}  // namespace velmora
