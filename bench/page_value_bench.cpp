// What the GTK main thread spends making a get_frames answer into the page's value: through
// JSON text (dumped, then parsed by the script engine) against member by member, for a batch of
// one 1080p60 interval and for the largest batch (4 MiB of base64).
#include "shell/page_value.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace {

using velmora::Json;

Json frames_answer(std::size_t text_bytes) {
  Json answer = Json::object();
  answer["frames"] = std::string(text_bytes, 'A');  // base64 text never needs escaping
  answer["count"] = 3;
  answer["dropped_video"] = 0;
  answer["dropped_audio"] = 0;
  return answer;
}

void through_json_text(benchmark::State& state) {
  JSCContext* context = jsc_context_new();
  const Json answer = frames_answer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    JSCValue* value = jsc_value_new_from_json(context, answer.dump().c_str());
    benchmark::DoNotOptimize(value);
    g_object_unref(value);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  g_object_unref(context);
}

void member_by_member(benchmark::State& state) {
  JSCContext* context = jsc_context_new();
  const Json answer = frames_answer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    JSCValue* value = velmora::shell::page_value(context, answer);
    benchmark::DoNotOptimize(value);
    g_object_unref(value);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  g_object_unref(context);
}

// 1080p60 at the agent's rate is tens of kilobytes a frame; 4 MiB is the batch's limit.
BENCHMARK(through_json_text)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(member_by_member)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
