#include "net/http_json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::net {

using nlohmann::json;
using Records = nlohmann::ordered_json;

namespace {

// Reads a body in one pass of the library's event parser: JSON syntax, nesting depth, and
// whether a record (an object whose enclosing containers are all arrays) gives one of `members`
// twice, of a kind it does not allow, or lacks one of the first `required`. It builds only the
// records' kept members (strings, booleans and nulls, never a container) or only the top-level
// "error" string. A record is an ordered object (one block for its kept members, not the tree map's
// block per member) and kept strings are copied, so the lexer keeps its buffer: a valid list costs
// less than a plain parse. Each event costs constant work, so a wide or deep answer costs time in
// proportion to its size, and the first fault ends the pass. (The library's callback parser
// re-scans a container each time one of its children closes, which made wide answers quadratic.)
class AnswerReader {
 public:
  enum class Keep { kRecords, kErrorMember };

  AnswerReader(std::initializer_list<RecordMember> members, std::size_t required, Keep keep)
      : members_(members), required_(required >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << required) - 1), keep_(keep) {
    open_.reserve(kMaxJsonDepth);
  }

  Records& value() { return root_; }
  std::optional<std::string>& error() { return error_; }

  bool null() { return put(nullptr, kJsonNull); }
  bool boolean(bool value) { return put(value, kJsonBoolean); }
  bool number_integer(json::number_integer_t value) { return put(value, 0); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value, 0); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value, 0); }
  bool string(json::string_t& value) { return put(std::as_const(value), kJsonString); }
  bool binary(json::binary_t&) { return false; }  // JSON text has none

  bool start_object(std::size_t) { return enter(true); }
  bool start_array(std::size_t) { return enter(false); }
  bool end_object() {
    if (open_.back().record && (open_.back().seen & required_) != required_) return false;
    return leave();
  }
  bool end_array() { return leave(); }

  bool key(json::string_t& name) {
    Container& open = open_.back();
    kept_ = nullptr;
    if (open.record) {
      const auto found = std::find_if(members_.begin(), members_.end(),
                                      [&name](const RecordMember& member) { return member.name == name; });
      if (found != members_.end()) {
        const std::uint64_t bit = std::uint64_t{1} << (found - members_.begin());
        if (open.seen & bit) return false;  // given twice: a plain parse would keep the last silently
        open.seen |= bit;
        kept_ = found;
      }
    }
    if (kept_ || keep_ == Keep::kErrorMember) key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  struct Container {
    Records* value;  // what is built of it; null when nothing is
    bool object;
    bool record;
    std::uint64_t seen = 0;  // bit i: members_[i] met in this record
  };

  // The member being read is the top-level "error".
  bool error_key_pending() const { return open_.size() == 1 && open_.front().object && key_ == "error"; }

  // The value of a kept member of a record, checked against the kinds the member allows; a
  // scalar of the whole body as it is; an element of a top-level array as null when it is no
  // record (a caller asking for records refuses it).
  template <class Value>
  bool put(Value&& value, unsigned kind) {
    if (keep_ == Keep::kErrorMember) {
      if (error_key_pending()) {
        if constexpr (std::is_same_v<std::decay_t<Value>, json::string_t>) {
          error_ = std::move(value);
        } else {
          error_.reset();  // the last one counts
        }
      }
      return true;
    }
    if (open_.empty()) {
      root_ = Records(std::forward<Value>(value));
      return true;
    }
    const Container& open = open_.back();
    if (open.record) {
      if (!kept_) return true;
      if (!(kept_->kinds & kind)) return false;
      if (open.value) {
        // Straight onto the record's members: a kept member given twice was refused at its key.
        // Room for all of them at the first, so an empty record costs no block of its own.
        auto& kept = open.value->get_ref<Records::object_t&>();
        if (kept.empty()) kept.reserve(members_.size());
        kept.Container::emplace_back(std::move(key_), std::forward<Value>(value));
      }
      return true;
    }
    if (open.value) open.value->get_ref<Records::array_t&>().emplace_back(nullptr);
    return true;
  }

  bool enter(bool object) {
    if (open_.size() == static_cast<std::size_t>(kMaxJsonDepth)) return false;
    Records* built = nullptr;
    if (keep_ == Keep::kErrorMember) {
      if (error_key_pending()) error_.reset();  // the last one counts
    } else if (!open_.empty() && open_.back().record) {
      if (kept_) return false;  // kept members are never containers
    } else if (open_.empty()) {
      root_ = object ? Records::object() : Records::array();
      built = &root_;
    } else if (open_.size() == 1 && open_.back().value) {
      // An element of the top-level array: a record is built, anything else stands as null.
      auto& elements = open_.back().value->get_ref<Records::array_t&>();
      elements.emplace_back(object ? Records::object() : Records(nullptr));
      if (object) built = &elements.back();
    }
    open_.push_back({built, object, object && objects_open_ == 0});
    if (object) ++objects_open_;
    return true;
  }

  bool leave() {
    if (open_.back().object) --objects_open_;
    open_.pop_back();
    return true;
  }

  std::initializer_list<RecordMember> members_;
  std::uint64_t required_;  // bit i: members_[i] must be in every record
  Keep keep_;
  Records root_;
  std::optional<std::string> error_;
  std::string key_;
  const RecordMember* kept_ = nullptr;  // the record's member being read, if kept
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

std::optional<nlohmann::ordered_json> parse_records(std::string_view body, std::initializer_list<RecordMember> members,
                                  std::size_t required) {
  AnswerReader reader(members, required, AnswerReader::Keep::kRecords);
  if (!read(body, reader)) return std::nullopt;
  return std::move(reader.value());
}

}  // namespace velmora::net
