#include "net/http_json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::net {

using nlohmann::json;

namespace {

// Reads a body in one pass of the library's event parser: JSON syntax, nesting depth, and
// whether a record (an object whose enclosing containers are all arrays) gives one of `members`
// twice or lacks one of the first `required`. It builds the value itself, keeping of a record only
// the members asked for (the last of repeated other members, as a plain parse does), or only the
// top-level "error" string when that is all that is wanted. Each event costs constant work, so a
// wide or deep answer costs time in proportion to its size, and the first fault ends the pass. (The library's callback parser re-scans a container each time one of its
// children closes, which made wide answers quadratic.)
class AnswerReader {
 public:
  enum class Keep { kValue, kErrorMember };

  AnswerReader(std::initializer_list<std::string_view> members, std::size_t required, Keep keep)
      : members_(members), required_(required >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << required) - 1), keep_(keep) {
    open_.reserve(kMaxJsonDepth);
  }

  json& value() { return root_; }
  std::optional<std::string>& error() { return error_; }

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& value) {
    if (error_key_pending()) error_ = value;
    return put(std::move(value));
  }
  bool binary(json::binary_t&) { return false; }  // JSON text has none

  bool start_object(std::size_t) { return enter(json::value_t::object); }
  bool start_array(std::size_t) { return enter(json::value_t::array); }
  bool end_object() {
    if (open_.back().record && (open_.back().seen & required_) != required_) return false;
    return leave();
  }
  bool end_array() { return leave(); }

  bool key(json::string_t& name) {
    Container& open = open_.back();
    key_kept_ = true;
    if (open.record) {
      const auto found = std::find(members_.begin(), members_.end(), name);
      key_kept_ = found != members_.end();
      if (key_kept_) {
        const std::uint64_t bit = std::uint64_t{1} << (found - members_.begin());
        if (open.seen & bit) return false;  // given twice: a plain parse would keep the last silently
        open.seen |= bit;
      }
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  struct Container {
    json* value;  // null when no value is kept
    bool object;
    bool record;
    std::uint64_t seen = 0;  // bit i: members_[i] met in this record
  };

  // The member being read is the top-level "error".
  bool error_key_pending() const { return open_.size() == 1 && open_.front().object && key_ == "error"; }

  // Places a value in the open container (or as the whole value); where it went, if it was kept.
  template <class Value>
  json* place(Value&& value) {
    if (error_key_pending()) {
      if constexpr (!std::is_same_v<std::decay_t<Value>, json::string_t>) error_.reset();  // the last one counts
    }
    if (keep_ != Keep::kValue) return nullptr;
    if (open_.empty()) {
      root_ = json(std::forward<Value>(value));
      return &root_;
    }
    if (!open_.back().value || (open_.back().object && !key_kept_)) return nullptr;  // read, not kept
    json& parent = *open_.back().value;
    if (parent.is_array()) {
      parent.emplace_back(std::forward<Value>(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = json(std::forward<Value>(value));
    return &slot;
  }

  template <class Value>
  bool put(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }

  bool enter(json::value_t type) {
    if (open_.size() == static_cast<std::size_t>(kMaxJsonDepth)) return false;
    const bool object = type == json::value_t::object;
    json* placed = place(json(type));
    open_.push_back({placed, object, object && objects_open_ == 0});
    if (object) ++objects_open_;
    return true;
  }

  bool leave() {
    if (open_.back().object) --objects_open_;
    open_.pop_back();
    return true;
  }

  std::initializer_list<std::string_view> members_;
  std::uint64_t required_;  // bit i: members_[i] must be in every record
  Keep keep_;
  json root_;
  std::optional<std::string> error_;
  std::string key_;
  bool key_kept_ = true;  // the member being read is kept
  std::vector<Container> open_;
  std::size_t objects_open_ = 0;
};

bool read(std::string_view body, AnswerReader& reader) {
  return json::sax_parse(body, &reader, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
}

}  // namespace

std::optional<std::string> error_member(std::string_view body) {
  AnswerReader reader({}, 0, AnswerReader::Keep::kErrorMember);
  if (!read(body, reader)) return std::nullopt;
  return std::move(reader.error());
}

std::optional<json> parse_records(std::string_view body, std::initializer_list<std::string_view> members,
                                  std::size_t required) {
  AnswerReader reader(members, required, AnswerReader::Keep::kValue);
  if (!read(body, reader)) return std::nullopt;
  return std::move(reader.value());
}

}  // namespace velmora::net
