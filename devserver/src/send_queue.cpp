/*
 * Decides at push time what a slow connection loses; pop just takes the oldest message. The two
 * share the deque, and the rule for deltas also depends on waiting_for_key_, which carries over
 * from one push to the next.
 */
#include "send_queue.hpp"

#include <algorithm>

namespace velmora::devserver {

bool SendQueue::push(Outgoing message) {
  // Measured before the new message joins: with a backlog of 16, a push that finds 16 waiting is
  // backed up.
  const bool backed_up = items_.size() >= backlog_;
  switch (message.kind) {
    case SendKind::kControl:
      break;
    case SendKind::kMedia:
      if (items_.size() >= capacity_) return false;
      break;
    case SendKind::kVideoDelta:
      // Deltas build on earlier pictures, so after one is lost the next are refused too, even once
      // the queue has drained.
      if (waiting_for_key_ || backed_up) {
        waiting_for_key_ = true;
        ++dropped_video_;
        return false;
      }
      break;
    case SendKind::kVideoKey:
      waiting_for_key_ = false;
      if (backed_up) {
        // Whatever video still waits is older than this picture, which decodes on its own.
        const auto before = items_.size();
        std::erase_if(items_, [](const Outgoing& o) {
          return o.kind == SendKind::kVideoKey || o.kind == SendKind::kVideoDelta;
        });
        dropped_video_ += before - items_.size();
      }
      break;
  }
  items_.push_back(std::move(message));
  return true;
}

std::optional<Outgoing> SendQueue::pop() {
  if (items_.empty()) return std::nullopt;
  Outgoing out = std::move(items_.front());
  items_.pop_front();
  return out;
}

}  // namespace velmora::devserver
