#pragma once
// What a session's synthetic agent has received and sent. The agent writes it; the scene and
// the dev API read snapshots. Shared by all connections of one session.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace velmora::devserver {

struct KeySeen {
  int key = 0;
  bool released = false;
  bool extended = false;  // right-hand Alt and Control, the arrows, ... as Windows marks them
  bool operator==(const KeySeen&) const = default;
};

// How many key events the view keeps, so a test can tell which keys of a combination arrived.
inline constexpr std::size_t kRecentKeys = 32;

// When an input message reached the agent (microseconds of the wall clock, as the video's send
// times), and where the pointer went (picture pixels; -1 for a key), so a benchmark can match
// the page's input events to their arrival.
struct InputArrival {
  std::uint64_t at_us = 0;
  int x = -1;
  int y = -1;
};
inline constexpr std::size_t kRecentInputs = 512;

// When a picture was taken and when it was handed to sending, encoded (both wall clock): the
// agent's own share of a picture's way to the screen.
struct VideoSent {
  std::uint64_t taken_us = 0;
  std::uint64_t sent_us = 0;
};
// Over 30 s at 60 pictures a second.
inline constexpr std::size_t kRecentVideo = 2048;

struct AgentView {
  int pointer_x = -1;  // picture pixels; -1 before the first mouse event
  int pointer_y = -1;
  int last_button = -1;
  bool button_down = false;
  int last_wheel = 0;
  int last_key = -1;
  bool key_released = false;
  std::deque<KeySeen> recent_keys;  // oldest first, at most kRecentKeys
  std::deque<InputArrival> recent_inputs;  // oldest first, at most kRecentInputs
  std::deque<VideoSent> recent_video;      // oldest first, at most kRecentVideo
  std::string clipboard;
  bool encrypted = false;
  std::string short_code;  // empty until a key exchange of the current connection succeeds
  bool stalled = false;
  std::uint64_t connections = 0;
  std::uint64_t forgotten_joins = 0;  // joins the forget-sessions fault turned away
  std::uint64_t mouse_events = 0;
  std::uint64_t key_events = 0;
  std::uint64_t clipboard_messages = 0;
  std::uint64_t decrypt_failures = 0;
  std::uint64_t video_sent = 0;
  std::uint64_t video_dropped = 0;
  std::uint64_t video_fault_dropped = 0;  // withheld by the drop-video fault
  std::uint64_t audio_sent = 0;
  std::uint64_t audio_dropped = 0;
  // Bytes of the messages written to the viewer, before sealing: what the viewer reads.
  std::uint64_t bytes_written = 0;
};

class AgentState {
 public:
  AgentView snapshot() const {
    std::lock_guard lock(mutex_);
    return view_;
  }
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    change(view_);
  }

  // Asks the connection serving the session to stall; it does so at its next message.
  void request_stall() { stall_requested_ = true; }
  bool take_stall_request() { return stall_requested_.exchange(false); }

 private:
  mutable std::mutex mutex_;
  AgentView view_;
  std::atomic<bool> stall_requested_ = false;
};

}  // namespace velmora::devserver
