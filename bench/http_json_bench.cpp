// How long the strict answer readers take on wide and deep answers up to the client's size cap.
// The goal is well under 100 ms for any of them.
#include "net/http_json.hpp"
#include "support/http/answer_shapes.hpp"

#include <benchmark/benchmark.h>

namespace {

using velmora::test::AnswerShape;

// As the machine list reads them: a shape with no complete machine is refused at its first record.
void BM_ParseRecords(benchmark::State& state, const AnswerShape& shape) {
  for (auto _ : state) {
    auto parsed = velmora::net::parse_records(shape.body, {"id", "machine_name", "is_online", "os_info", "last_seen"}, 3);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape.body.size()));
}

// A failure answer whose "error" member comes after the hostile part.
void BM_ErrorMember(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto error = velmora::net::error_member(body);
    if (!error) state.SkipWithError("no error member");
    benchmark::DoNotOptimize(error);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

const int registered = [] {
  static const auto shapes = velmora::test::wide_and_deep_answers();
  static std::vector<std::string> failures;
  failures.reserve(shapes.size());
  for (const auto& shape : shapes) {
    benchmark::RegisterBenchmark(("ParseRecords/" + shape.name).c_str(), BM_ParseRecords, shape)
        ->Unit(benchmark::kMillisecond);
    failures.push_back(R"({"x":)" + shape.body + R"(,"error":"e"})");
    benchmark::RegisterBenchmark(("ErrorMember/" + shape.name).c_str(), BM_ErrorMember, failures.back())
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
