// The sector engine against plain pread/pwrite with O_DIRECT on the same
// loop device in the same run, at 4 KiB and 1 MiB. Needs root (loop
// devices).
//
// The machines are shared and noisy, and a loop device's latency drifts
// with the load, so the comparison is paired: every iteration makes one raw
// and one engine transfer of the same size and position (alternating which
// goes first), timing each, and the ratio engine/raw is the ratio of the
// summed raw time to the summed engine time (a throughput ratio). Heap
// allocations made by the library's objects on the engine path are counted
// (expected: none).
//
// The engine drops the kernel's page cache through the shell once every 120
// successful writes; that is a system action of its own, not data-path
// cost, so the paired cases keep the counter off that point.
// BM_EngineWriteWithCacheDrop shows the write path with it included.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "block/block_handle.h"
#include "kqhal.h"
#include "support/loop_device.h"
#include "support/open_handle.h"

// The bench links the library's objects with malloc and posix_memalign
// wrapped, so every heap allocation they make is counted.
static std::atomic<long> g_heap_allocs{0};
extern "C" void* __real_malloc(size_t);
extern "C" void* __wrap_malloc(size_t n) {
  g_heap_allocs.fetch_add(1, std::memory_order_relaxed);
  return __real_malloc(n);
}
extern "C" int __real_posix_memalign(void**, size_t, size_t);
extern "C" int __wrap_posix_memalign(void** p, size_t a, size_t n) {
  g_heap_allocs.fetch_add(1, std::memory_order_relaxed);
  return __real_posix_memalign(p, a, n);
}

namespace {

using kqhal::test::LoopDevice;
using kqhal::test::OpenHandle;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kDeviceBytes = 256ull << 20;
constexpr uint32_t kSpanSectors = 65536;  // transfers rotate over the first 32 MiB

struct Fixture {
  std::unique_ptr<LoopDevice> loop;
  std::unique_ptr<OpenHandle> handle;
  int raw_fd = -1;
  void* raw_buf = nullptr;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    // A memory-backed medium keeps the disk's own noise out of the ratio.
    x.loop = std::make_unique<LoopDevice>(512, kDeviceBytes, access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!x.loop->ok()) return x;
    x.handle = std::make_unique<OpenHandle>(x.loop->path());
    x.handle->get()->noFlush = 1;
    x.raw_fd = open(x.loop->path().c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (posix_memalign(&x.raw_buf, 4096, 1 << 20) == 0) memset(x.raw_buf, 0xA5, 1 << 20);
    memset(x.handle->buf(), 0xA5, 1 << 20);
    return x;
  }();
  return f;
}

bool ready(benchmark::State& state) {
  std::string why = LoopDevice::unavailable_reason();
  if (!why.empty()) {
    state.SkipWithError(("loop devices unavailable: " + why).c_str());
    return false;
  }
  if (!fixture().handle || fixture().raw_fd < 0) {
    state.SkipWithError("could not set up a loop device");
    return false;
  }
  return true;
}

uint32_t next_sector(uint32_t& at, int64_t bytes) {
  uint32_t s = at;
  at = static_cast<uint32_t>((at + bytes / 512) % kSpanSectors);
  return s;
}

bool raw_transfer(bool write, uint32_t sector, int64_t bytes) {
  off_t pos = static_cast<off_t>(sector) * 512;
  size_t len = static_cast<size_t>(bytes);
  ssize_t n = write ? pwrite(fixture().raw_fd, fixture().raw_buf, len, pos)
                    : pread(fixture().raw_fd, fixture().raw_buf, len, pos);
  return n == bytes;
}

bool engine_transfer(bool write, uint32_t sector, int64_t bytes) {
  hDevSdmmc* h = fixture().handle->get();
  int size = static_cast<int>(bytes);
  io_drop_cache_cnts = 1;  // the data path alone
  int n = write ? hDevBlock_block_sector_write(h, sector, h->bufA, size)
                : hDevBlock_block_sector_read(h, sector, h->bufA, size);
  return n == size;
}

// One raw and one engine transfer per iteration; counters report the
// summed times and their ratio.
void paired(benchmark::State& state, bool write) {
  if (!ready(state)) return;
  int64_t bytes = state.range(0);
  uint32_t at = 0;
  Clock::duration raw{}, engine{};
  bool raw_first = true;
  long engine_allocs = 0;
  for (auto _ : state) {
    uint32_t sector = next_sector(at, bytes);
    for (int turn = 0; turn < 2; ++turn) {
      bool raw_turn = (turn == 0) == raw_first;
      long before = g_heap_allocs.load();
      auto t0 = Clock::now();
      bool ok = raw_turn ? raw_transfer(write, sector, bytes) : engine_transfer(write, sector, bytes);
      auto t1 = Clock::now();
      (raw_turn ? raw : engine) += t1 - t0;
      if (!raw_turn) engine_allocs += g_heap_allocs.load() - before;
      if (!ok) state.SkipWithError(raw_turn ? "raw transfer failed" : "engine transfer failed");
    }
    raw_first = !raw_first;
  }
  state.SetBytesProcessed(state.iterations() * bytes * 2);
  double n = static_cast<double>(state.iterations());
  state.counters["raw_us"] = std::chrono::duration<double, std::micro>(raw).count() / n;
  state.counters["engine_us"] = std::chrono::duration<double, std::micro>(engine).count() / n;
  state.counters["engine_per_raw"] =
      engine.count() > 0 ? static_cast<double>(raw.count()) / static_cast<double>(engine.count()) : 0;
  state.counters["heap_allocs"] = static_cast<double>(engine_allocs);
}

void BM_PairedWrite(benchmark::State& state) { paired(state, true); }
void BM_PairedRead(benchmark::State& state) { paired(state, false); }

void BM_EngineWriteWithCacheDrop(benchmark::State& state) {
  if (!ready(state)) return;
  hDevSdmmc* h = fixture().handle->get();
  int64_t bytes = state.range(0);
  uint32_t at = 0;
  for (auto _ : state) {
    if (hDevBlock_block_sector_write(h, next_sector(at, bytes), h->bufA, static_cast<int>(bytes)) != bytes)
      state.SkipWithError("engine write failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(4096)->Arg(1 << 20)->MinTime(1.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_PairedWrite)->Apply(Sizes);
BENCHMARK(BM_PairedRead)->Apply(Sizes);
BENCHMARK(BM_EngineWriteWithCacheDrop)->Arg(4096)->MinTime(1.0)->UseRealTime();

// Prints the median ratio of each paired case after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto it = run.counters.find("engine_per_raw");
      if (it == run.counters.end()) continue;
      auto allocs = run.counters.find("heap_allocs");
      // "BM_PairedWrite" with args "4096" -> "PairedWrite/4096"
      std::string name = run.run_name.function_name.substr(3) + "/" + run.run_name.args;
      char line[160];
      snprintf(line, sizeof line, "ratio engine/raw %-20s %.3f (heap allocations on the engine path: %.0f)\n",
               name.c_str(), it->second.value, allocs == run.counters.end() ? 0.0 : allocs->second.value);
      summary_ += line;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintSummary() const { fputs(summary_.c_str(), stdout); }

 private:
  std::string summary_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kqHalSetDebugLevel(0);  // errors only, the production default
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  fixture().handle.reset();
  if (fixture().raw_fd >= 0) close(fixture().raw_fd);
  free(fixture().raw_buf);
  fixture().loop.reset();
  benchmark::Shutdown();
  return 0;
}
