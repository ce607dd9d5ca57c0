// The sector engine against plain pread/pwrite with O_DIRECT on the same
// loop device in the same run, at 4 KiB and 1 MiB. Needs root (loop
// devices). Prints engine/raw throughput ratios at the end and counts heap
// allocations made on the engine's path (expected: none).
//
// The engine drops the kernel's page cache through the shell once every 120
// successful writes. That is a system action of its own, not data-path
// cost: the "Engine" cases keep the counter off that point so they measure
// the data path alone; the "EngineWithDrop" case includes it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "hal/block_handle.h"
#include "kqhal.h"
#include "support/loop_device.h"
#include "support/open_handle.h"

// ---- heap allocation counting --------------------------------------------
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

void finish(benchmark::State& state, int64_t bytes, long allocs) {
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["heap_allocs"] = static_cast<double>(allocs);
}

void BM_EngineWrite(benchmark::State& state) {
  if (!ready(state)) return;
  hDevSdmmc* h = fixture().handle->get();
  int64_t bytes = state.range(0);
  uint32_t at = 0;
  long before = g_heap_allocs.load();
  for (auto _ : state) {
    io_drop_cache_cnts = 1;  // the data path alone
    if (hDevBlock_block_sector_write(h, next_sector(at, bytes), h->bufA, static_cast<int>(bytes)) != bytes)
      state.SkipWithError("engine write failed");
  }
  finish(state, bytes, g_heap_allocs.load() - before);
}

void BM_EngineWithDropWrite(benchmark::State& state) {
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

void BM_RawWrite(benchmark::State& state) {
  if (!ready(state)) return;
  int64_t bytes = state.range(0);
  uint32_t at = 0;
  for (auto _ : state) {
    off_t pos = static_cast<off_t>(next_sector(at, bytes)) * 512;
    if (pwrite(fixture().raw_fd, fixture().raw_buf, static_cast<size_t>(bytes), pos) != bytes)
      state.SkipWithError("pwrite failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_EngineRead(benchmark::State& state) {
  if (!ready(state)) return;
  hDevSdmmc* h = fixture().handle->get();
  int64_t bytes = state.range(0);
  uint32_t at = 0;
  long before = g_heap_allocs.load();
  for (auto _ : state) {
    if (hDevBlock_block_sector_read(h, next_sector(at, bytes), h->bufA, static_cast<int>(bytes)) != bytes)
      state.SkipWithError("engine read failed");
  }
  finish(state, bytes, g_heap_allocs.load() - before);
}

void BM_RawRead(benchmark::State& state) {
  if (!ready(state)) return;
  int64_t bytes = state.range(0);
  uint32_t at = 0;
  for (auto _ : state) {
    off_t pos = static_cast<off_t>(next_sector(at, bytes)) * 512;
    if (pread(fixture().raw_fd, fixture().raw_buf, static_cast<size_t>(bytes), pos) != bytes)
      state.SkipWithError("pread failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// I/O is measured in wall time; repetitions give a median per case.
void Cases(benchmark::internal::Benchmark* b) {
  b->Arg(4096)->Arg(1 << 20)->MinTime(0.5)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_RawWrite)->Apply(Cases);
BENCHMARK(BM_EngineWrite)->Apply(Cases);
BENCHMARK(BM_EngineWithDropWrite)->Arg(4096)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_RawRead)->Apply(Cases);
BENCHMARK(BM_EngineRead)->Apply(Cases);

// Collects bytes per second per run to print engine/raw ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto it = run.counters.find("bytes_per_second");
      // "BM_EngineWrite/4096/..." -> "EngineWrite/4096"
      std::string name = run.run_name.function_name.substr(3) + "/" + run.run_name.args;
      if (it != run.counters.end()) rates_[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const char* op : {"Write", "Read"}) {
      for (const char* size : {"4096", "1048576"}) {
        auto e = rates_.find(std::string("Engine") + op + "/" + size);
        auto r = rates_.find(std::string("Raw") + op + "/" + size);
        if (e == rates_.end() || r == rates_.end() || r->second == 0) continue;
        printf("ratio engine/raw (medians) %-5s %7s bytes: %.3f\n", op, size, e->second / r->second);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kqHalSetDebugLevel(0);  // errors only, the production default
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  fixture().handle.reset();
  if (fixture().raw_fd >= 0) close(fixture().raw_fd);
  fixture().loop.reset();
  benchmark::Shutdown();
  return 0;
}
