// Sequential write and read of a 64 MiB file on a 1 GiB sparse FAT32 image, against dd
// moving the same bytes at the same place of the same image (the bound set by the host
// file and page cache). Both sides flush to the host at the end of a write.
//
// Counters: kit_MiBps, dd_MiBps (dd's start-up time taken off) and kit_to_dd (kit
// throughput / dd throughput).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fatfs/fat_kit.h"
#include "platform/fatfs/host_image_device.h"

namespace {

using namespace platform::fatfs;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFileBytes = 64u << 20;
constexpr std::uint32_t kChunk = 1u << 20;
constexpr std::uint64_t kImageBytes = 1ull << 30;

struct Fixture {
  std::string dir;
  std::string image;
  std::unique_ptr<HostImageDevice> device;
  FATFS fs;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kChunk);
  std::uint64_t fileOffset = 0;  // byte offset of the file's first cluster in the image

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fatfs_bench_XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    image = dir + "/bench.img";
    std::ofstream(image).close();
    std::filesystem::resize_file(image, kImageBytes);
    HostImageDevice::Options options;
    device = HostImageDevice::Open(image, options);
    FormatOptions format;
    format.clusterBytes = 4096;
    if (FormatVolume(device->table(), format) != FR_OK) std::abort();
    if (f_mount(&fs, device->table()) != FR_OK) std::abort();
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = std::uint8_t(i * 31 + 7);
  }
  ~Fixture() {
    f_umount(&fs);
    device.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  double WriteFile() {
    const auto start = Clock::now();
    FIL f;
    if (f_open(&fs, &f, "BIG.BIN", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) std::abort();
    for (std::uint32_t done = 0; done < kFileBytes; done += kChunk) {
      std::uint32_t n = 0;
      if (f_write(&f, buffer.data(), kChunk, &n) != FR_OK || n != kChunk) std::abort();
    }
    std::vector<ClusterRun> runs;
    GetClusterRuns(&f, &runs);
    VolumeInfo info;
    GetVolumeInfo(&fs, &info);
    if (f_close(&f) != FR_OK) std::abort();  // flushes to the host
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fileOffset = (std::uint64_t(info.firstDataSector) +
                  std::uint64_t(runs.at(0).volumeCluster - 2) * info.sectorsPerCluster) *
                 info.sectorSize;
    return seconds;
  }

  double ReadFile() {
    const auto start = Clock::now();
    FIL f;
    if (f_open(&fs, &f, "BIG.BIN", FA_READ) != FR_OK) std::abort();
    std::uint32_t total = 0, n = 0;
    while (f_read(&f, buffer.data(), kChunk, &n) == FR_OK && n > 0) total += n;
    f_close(&f);
    if (total != kFileBytes) std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // dd's own start-up (a run that moves nothing), taken off every dd time so the ratio
  // compares the transfers, not process creation.
  double DdStartup() {
    static const double startup = [this] {
      double best = 1e9;
      for (int i = 0; i < 5; ++i) best = std::min(best, Dd(false, 0));
      return best;
    }();
    return startup;
  }

  double Dd(bool write, std::uint32_t mib = kFileBytes >> 20) {
    const std::string blocks = " bs=1M count=" + std::to_string(mib) + " ";
    const std::string where = std::to_string(fileOffset >> 20);
    // The file starts on a 1 MiB boundary or close to it; dd works in whole MiB.
    const std::string command =
        write ? "dd if=/dev/zero of=" + image + blocks + "seek=" + where +
                    " conv=notrunc,fdatasync status=none"
              : "dd if=" + image + " of=/dev/null" + blocks + "skip=" + where + " status=none";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Report(benchmark::State& state, double kitSeconds, double ddSeconds) {
  const double mib = double(kFileBytes) / (1 << 20) * double(state.iterations());
  state.counters["kit_MiBps"] = mib / kitSeconds;
  state.counters["dd_MiBps"] = mib / ddSeconds;
  state.counters["kit_to_dd"] = ddSeconds / kitSeconds;
}

void BM_SequentialWrite64MiB(benchmark::State& state) {
  Fixture& fx = Shared();
  double kit = 0, dd = 0;
  for (auto _ : state) {
    const double k = fx.WriteFile();
    kit += k;
    dd += std::max(1e-6, fx.Dd(true) - fx.DdStartup());
    state.SetIterationTime(k);
  }
  Report(state, kit, dd);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kFileBytes);
}

void BM_SequentialRead64MiB(benchmark::State& state) {
  Fixture& fx = Shared();
  fx.WriteFile();
  double kit = 0, dd = 0;
  for (auto _ : state) {
    const double k = fx.ReadFile();
    kit += k;
    dd += std::max(1e-6, fx.Dd(false) - fx.DdStartup());
    state.SetIterationTime(k);
  }
  Report(state, kit, dd);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kFileBytes);
}

BENCHMARK(BM_SequentialWrite64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SequentialRead64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
