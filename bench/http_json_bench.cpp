// How long the strict answer readers take on wide and deep answers up to the client's size cap,
// beside a plain parse of the same text by the library. The goal is well under 100 ms for any of
// them, and no more than the plain parse for a valid machine list.
#include "net/http_json.hpp"
#include "support/http/answer_shapes.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

// Every allocation of the process is counted, so each case can say how much it held at its peak.
namespace {
std::atomic<std::size_t> held_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  const std::size_t now = held_bytes += malloc_usable_size(block);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}
void operator delete(void* block) noexcept {
  if (!block) return;
  held_bytes -= malloc_usable_size(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

// Runs `parse` once more outside the timing and reports the most it held beyond what was held before.
template <class Parse>
void report_peak(benchmark::State& state, Parse parse) {
  const std::size_t before = held_bytes.load();
  peak_bytes = before;
  {
    auto parsed = parse();
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["peak_MB"] = static_cast<double>(peak_bytes.load() - before) / 1e6;
}

using velmora::test::AnswerShape;

// As the machine list reads them: a shape with no complete machine is refused at its first record.
void BM_ParseRecords(benchmark::State& state, const AnswerShape& shape) {
  using velmora::net::kJsonBoolean, velmora::net::kJsonNull, velmora::net::kJsonString;
  const auto parse = [&shape] {
    return velmora::net::parse_records(shape.body,
                                       {"id", "machine_name", {"is_online", kJsonBoolean},
                                        {"os_info", kJsonString | kJsonNull}, {"last_seen", kJsonString | kJsonNull}},
                                       3);
  };
  for (auto _ : state) {
    auto parsed = parse();
    benchmark::DoNotOptimize(parsed);
  }
  report_peak(state, parse);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape.body.size()));
}

// The same text parsed whole by the library, for comparison.
void BM_PlainParse(benchmark::State& state, const AnswerShape& shape) {
  const auto parse = [&shape] { return nlohmann::json::parse(shape.body); };
  for (auto _ : state) {
    auto parsed = parse();
    benchmark::DoNotOptimize(parsed);
  }
  report_peak(state, parse);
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

// The answers of the list reader's benchmarks: the hostile shapes, and a list whose first record
// keeps a 4 MiB deep array where its id belongs.
std::vector<AnswerShape> list_answers() {
  auto shapes = velmora::test::wide_and_deep_answers();
  const std::string deep = velmora::test::repeated_array(velmora::test::nested_array(59), 4 * 1024 * 1024 - 128);
  shapes.push_back({"4 MiB deep array as a kept member", R"([{"id":)" + deep + R"(,"machine_name":"n","is_online":true}])", 0});
  return shapes;
}

const int registered = [] {
  static const auto shapes = list_answers();
  static std::vector<std::string> failures;
  failures.reserve(shapes.size());
  for (const auto& shape : shapes) {
    benchmark::RegisterBenchmark(("ParseRecords/" + shape.name).c_str(), BM_ParseRecords, shape)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PlainParse/" + shape.name).c_str(), BM_PlainParse, shape)
        ->Unit(benchmark::kMillisecond);
    failures.push_back(R"({"x":)" + shape.body + R"(,"error":"e"})");
    benchmark::RegisterBenchmark(("ErrorMember/" + shape.name).c_str(), BM_ErrorMember, failures.back())
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
