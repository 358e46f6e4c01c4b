/*
 * Copies each log line handed to it into a vector, so that a test can ask what was logged. The
 * constructor registers the sink and the destructor takes it out again; in between, loggers append
 * under the base sink's mutex, and queries work on a copy taken under that same mutex.
 */
#include "support/log/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

namespace velmora::log {
namespace {

struct CapturedLine {
  // Only a view: the text that level_name() returns must outlive the captured line.
  std::string_view level;
  std::string module;
  std::string message;
};

std::string_view to_view(spdlog::string_view_t text) { return {text.data(), text.size()}; }

}  // namespace

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedLine> snapshot() {
    std::lock_guard lock(mutex_);
    return captured_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    captured_.clear();
  }

 protected:
  // The base class already holds mutex_ here, so locking it again would deadlock. Name and payload
  // are copied because the message only borrows them for this call.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    captured_.push_back({level_name(msg.level), std::string(to_view(msg.logger_name)),
                         std::string(to_view(msg.payload))});
  }
  void flush_() override {}

 private:
  std::vector<CapturedLine> captured_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { add_sink(sink_); }

LogCapture::~LogCapture() { remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (const auto& line : sink_->snapshot()) {
    out.push_back(std::string(line.level) + " " + line.module + ": " + line.message);
  }
  return out;
}

std::size_t LogCapture::count(std::string_view level, std::string_view message) const {
  const auto captured = sink_->snapshot();
  return static_cast<std::size_t>(std::count_if(captured.begin(), captured.end(), [&](const CapturedLine& line) {
    return line.level == level && line.message == message;
  }));
}

bool LogCapture::contains(std::string_view level, std::string_view message) const {
  return count(level, message) > 0;
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace velmora::log
