// Loading machine files: one module with many parameter ids (member lookup
// must not grow with the square of the members), and a large file of
// parameter blocks (the parse and the hex, byte for byte).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "winsim/MachineFile.h"

namespace {

// A machine whose one DSP module holds `ids` parameter blocks of `bytes` bytes.
std::string MachineText(unsigned ids, unsigned bytes) {
  std::string text = R"({"adapters": [{"name": "dsp", "parts": [{"pin": 1, "type": "Software_IO"}], "ppPins": [)"
                     R"({"pin": 1, "version": 1, "modules": [{"type": 0, )"
                     R"("guid": "{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}", "parameters": {)";
  const std::string block(2 * bytes, 'a');
  for (unsigned id = 0; id < ids; ++id) {
    text += (id == 0 ? "\n" : ",\n") + std::string("  \"") + std::to_string(id) + "\": \"" + block + "\"";
  }
  return text + "}}]}]}]}\n";
}

// The text written once to a file of the benchmark's own, removed after.
class TextFile {
 public:
  explicit TextFile(const std::string& text) {
    char pattern[] = "/tmp/korvane-bench-machine-XXXXXX";
    const int fd = ::mkstemp(pattern);
    path_ = pattern;
    ::close(fd);
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TextFile() { std::remove(path_.c_str()); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Load(benchmark::State& state, unsigned ids, unsigned bytes) {
  const std::string text = MachineText(ids, bytes);
  const TextFile file(text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(winsim::LoadMachineFile(file.path(), winsim::MachineFileAccess::ReadOnly));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Many members: 10k and 40k parameter ids of 16 bytes.
void LoadIds(benchmark::State& state) { Load(state, static_cast<unsigned>(state.range(0)), 16); }
// Many bytes: 64 MB of parameter blocks (4096 ids of 8000 bytes).
void LoadBytes(benchmark::State& state) { Load(state, 4096, static_cast<unsigned>(state.range(0))); }

BENCHMARK(LoadIds)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadBytes)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
