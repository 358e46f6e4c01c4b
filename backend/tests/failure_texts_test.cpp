#include "base/failures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// The shared file's rows, kind | text, in order.
std::vector<std::pair<std::string, std::string>> load_rows() {
  std::ifstream file(VELMORA_FAILURE_TEXTS);
  if (!file) throw std::runtime_error("cannot open the failure texts");
  std::vector<std::pair<std::string, std::string>> rows;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line.front() == '#') continue;
    const auto bar = line.find(" | ");
    if (bar == std::string::npos) throw std::runtime_error("not a kind | text row: " + line);
    rows.emplace_back(line.substr(0, bar), line.substr(bar + 3));
  }
  return rows;
}

// The page reads these texts with the same file's table: a text changed here alone is caught.
TEST(FailureTextsTest, TableIsTheSharedFile) {
  const auto rows = load_rows();
  ASSERT_EQ(rows.size(), std::size(kFailureTable));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    EXPECT_EQ(kFailureTable[i].name, rows[i].first);
    EXPECT_EQ(kFailureTable[i].text, rows[i].second);
  }
}

TEST(FailureTextsTest, ValuesFillTheMarksInOrder) {
  struct Case {
    Failure kind;
    std::initializer_list<std::string_view> values;
    std::string_view text;
  };
  const Case cases[] = {
      {Failure::kEncryptionFailed, {}, "Encryption failed"},
      {Failure::kConnectionFailed, {"refused"}, "Connection failed: refused"},
      {Failure::kRequestNotSent, {"http://relay:1/api", "connection timed out"},
       "error sending request for url (http://relay:1/api): connection timed out"},
      {Failure::kUpgradeRefused, {"declined", "404"}, "declined (HTTP 404)"},
      {Failure::kNotARelay, {"Login failed", "501"}, "Login failed (HTTP 501, not a relay's answer)"},
      // Braces in a value are the value's own.
      {Failure::kUnauthorizedBecause, {"{detail} }"}, "Unauthorized: {detail} }"},
      // A missing value leaves its place empty rather than the mark.
      {Failure::kRequestNotSent, {"http://relay:1/api"}, "error sending request for url (http://relay:1/api): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_text(c.kind, c.values), c.text);
    EXPECT_EQ(fail(c.kind, c.values).message, c.text);
  }
}

}  // namespace
}  // namespace velmora
