// Discovery: Init on machines of growing size, each endpoint on its own
// adapter with 8 firmware and 4 APO modules, and the miss path, which costs
// one whole discovery per call.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchMachines.h"
#include "korvane/Korvane.h"
#include "winsim/Machine.h"

namespace {

constexpr unsigned kFwModules = 8;
// Used only for the count in Init; it must equal the number of slots listed in the Shape there.
constexpr unsigned kApoModules = 4;

void Init(benchmark::State& state) {
  const auto endpoints = static_cast<unsigned>(state.range(0));
  winsim::Install(bench::BuildMachine(bench::Shape{endpoints, kFwModules, {1, 5, 6, 7}}));
  {
    // The inner block destroys the library before the empty machine replaces the one it was
    // initialised on.
    Korvane korvane;
    std::wstring error;
    for (auto _ : state) {
      if (korvane.Init(error) != 1) state.SkipWithError("Init");
    }
  }
  const double modules = static_cast<double>(endpoints * (kFwModules + kApoModules));
  // The rate is modules times iterations per second, and kInvert turns it into seconds per module.
  // With 64 endpoints, modules is 64 * 12 = 768.
  state.counters["per_module"] =
      benchmark::Counter(modules, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  winsim::Install(std::make_shared<winsim::Machine>());
}

void MissPath(benchmark::State& state) {
  winsim::Install(bench::BuildMachine(bench::Shape{8, kFwModules, {1, 5, 6, 7}}));
  {
    Korvane korvane;
    std::wstring error;
    korvane.Init(error);
    // Generated module GUIDs start with a or f, so this one matches none of them.
    const std::wstring nowhere = L"dev_bench/e0/Modules/{00000000-0000-0000-0000-00000000abcd}/X";
    unsigned char status = 0;
    for (auto _ : state) {
      // Here 0 is the expected result; another value means the path did not miss.
      if (korvane.GetModuleStatus(nowhere, status, error) != 0) state.SkipWithError("resolved");
    }
  }
  winsim::Install(std::make_shared<winsim::Machine>());
}

}  // namespace

BENCHMARK(Init)->Arg(1)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(MissPath)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
