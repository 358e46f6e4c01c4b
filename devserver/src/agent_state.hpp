#pragma once
// What a session's synthetic agent has received and sent. The agent writes it; the scene and
// the dev API read snapshots. Shared by all connections of one session.
#include <cstdint>
#include <mutex>
#include <string>

namespace velmora::devserver {

struct AgentView {
  int pointer_x = -1;  // picture pixels; -1 before the first mouse event
  int pointer_y = -1;
  int last_button = -1;
  bool button_down = false;
  int last_wheel = 0;
  int last_key = -1;
  bool key_released = false;
  std::string clipboard;
  bool encrypted = false;
  std::uint64_t connections = 0;
  std::uint64_t mouse_events = 0;
  std::uint64_t key_events = 0;
  std::uint64_t clipboard_messages = 0;
  std::uint64_t decrypt_failures = 0;
  std::uint64_t video_sent = 0;
  std::uint64_t video_dropped = 0;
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

 private:
  mutable std::mutex mutex_;
  AgentView view_;
};

}  // namespace velmora::devserver
