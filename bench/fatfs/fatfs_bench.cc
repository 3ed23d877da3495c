// Sequential write and read of a contiguous 64 MiB file on a 1 GiB sparse FAT32 image,
// against dd moving the same bytes at the same place of the same image.
//
// Every round starts both sides from the same cache state: the image is flushed and its
// pages dropped from the host's page cache (posix_fadvise DONTNEED), so each side reads
// from the disk and neither finds the other's pages. Both move the data in 1 MiB
// transfers from page-aligned buffers, and a write ends with fdatasync on either side (the
// kit's f_close, dd's conv=fdatasync). dd's time is the one it reports for its copy, so
// its process start-up is not counted. After one unmeasured round, rounds alternate which side goes first;
// each benchmark reports medians.
//
// Counters: kit_MiBps and dd_MiBps (median throughputs) and kit_to_dd (median of the
// rounds' kit/dd throughput ratios).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fatfs/fat_kit.h"
#include "platform/fatfs/host_image_device.h"
#include "common/median.h"

namespace {

using namespace platform::fatfs;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFileBytes = 64u << 20;
constexpr std::uint32_t kTransfer = 1u << 20;
constexpr std::uint64_t kImageBytes = 1ull << 30;
constexpr char kFileName[] = "BIG.BIN";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fatfs_bench: %s\n", what);
  std::abort();
}

class Fixture {
 public:
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fatfs_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("no temporary folder");
    dir_ = pattern;
    image_ = dir_ + "/bench.img";
    std::ofstream(image_).close();
    std::filesystem::resize_file(image_, kImageBytes);
    device_ = HostImageDevice::Open(image_, HostImageDevice::Options{});
    if (!device_) Fail("cannot open the image");
    cacheFd_ = ::open(image_.c_str(), O_RDONLY);
    if (cacheFd_ < 0) Fail("cannot open the image for cache control");
    FormatOptions format;
    format.clusterBytes = 4096;
    if (FormatVolume(device_->table(), format) != FR_OK) Fail("format failed");
    if (f_mount(&fs_, device_->table()) != FR_OK) Fail("mount failed");
    for (std::size_t i = 0; i < kTransfer; ++i) buffer()[i] = std::uint8_t(i * 31 + 7);
  }
  ~Fixture() {
    f_umount(&fs_);
    device_.reset();
    ::close(cacheFd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes any dirty pages of the image and drops all its pages from the page cache
  // (DONTNEED leaves dirty pages alone, hence the flush first).
  void DropImageCache() {
    if (::fdatasync(cacheFd_) != 0) Fail("fdatasync failed");
    if (::posix_fadvise(cacheFd_, 0, 0, POSIX_FADV_DONTNEED) != 0) Fail("posix_fadvise failed");
  }

  // A fresh file each time, so every round allocates the same free clusters and
  // writes no more metadata than the first.
  double KitWrite() {
    const FRESULT removed = f_unlink(&fs_, kFileName);
    if (removed != FR_OK && removed != FR_NO_FILE) Fail("f_unlink failed");
    DropImageCache();
    const auto start = Clock::now();
    FIL f;
    if (f_open(&fs_, &f, kFileName, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) Fail("f_open failed");
    for (std::uint32_t done = 0; done < kFileBytes; done += kTransfer) {
      std::uint32_t n = 0;
      if (f_write(&f, buffer(), kTransfer, &n) != FR_OK || n != kTransfer) Fail("f_write failed");
    }
    if (f_close(&f) != FR_OK) Fail("f_close failed");  // flushes to the host
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    LocateFile();
    return seconds;
  }

  double KitRead() {
    DropImageCache();
    const auto start = Clock::now();
    FIL f;
    if (f_open(&fs_, &f, kFileName, FA_READ) != FR_OK) Fail("f_open failed");
    std::uint32_t total = 0, n = 0;
    while (f_read(&f, buffer(), kTransfer, &n) == FR_OK && n > 0) total += n;
    f_close(&f);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (total != kFileBytes) Fail("short read");
    return seconds;
  }

  // dd over the file's bytes in the image, at byte offsets; returns the copy time dd
  // reports.
  double Dd(bool write) {
    DropImageCache();
    const std::string blocks = " bs=1M count=" + std::to_string(kFileBytes / kTransfer);
    const std::string where = std::to_string(fileOffset_);
    const std::string command =
        "LC_ALL=C dd" +
        (write ? " if=/dev/zero of=" + image_ + blocks + " oflag=seek_bytes seek=" + where +
                     " conv=notrunc,fdatasync"
               : " if=" + image_ + " of=/dev/null" + blocks + " iflag=skip_bytes skip=" + where) +
        " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) Fail("cannot run dd");
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    if (::pclose(pipe) != 0) Fail("dd failed");
    // "67108864 bytes (67 MB, 64 MiB) copied, 0.0305 s, 2.2 GB/s"
    const std::size_t copied = output.find(" copied, ");
    if (copied == std::string::npos) Fail("no time in dd's summary");
    return std::strtod(output.c_str() + copied + 9, nullptr);
  }

  bool HasFile() const { return fileOffset_ != 0; }

 private:
  // The file must be one run of clusters, else dd would not move the same bytes.
  void LocateFile() {
    std::vector<ClusterRun> runs;
    VolumeInfo info;
    if (GetClusterRuns(&fs_, kFileName, &runs) != FR_OK || GetVolumeInfo(&fs_, &info) != FR_OK)
      Fail("cannot locate the file");
    if (runs.size() != 1 || std::uint64_t(runs[0].count) * info.sectorsPerCluster * info.sectorSize != kFileBytes)
      Fail("the file is not one contiguous run");
    const std::uint64_t offset =
        (std::uint64_t(info.firstDataSector) +
         std::uint64_t(runs[0].volumeCluster - 2) * info.sectorsPerCluster) *
        info.sectorSize;
    if (fileOffset_ != 0 && offset != fileOffset_) Fail("the file moved between rounds");
    fileOffset_ = offset;
  }

  std::string dir_;
  std::string image_;
  std::unique_ptr<HostImageDevice> device_;
  int cacheFd_ = -1;
  FATFS fs_;
  // Page-aligned, as dd's transfer buffer is: the copies into and out of the host's page
  // cache then cost the same on both sides.
  struct alignas(4096) Page {
    std::uint8_t bytes[4096];
  };
  std::uint8_t* buffer() { return pages_.front().bytes; }
  std::vector<Page> pages_ = std::vector<Page>(kTransfer / sizeof(Page));
  std::uint64_t fileOffset_ = 0;  // byte offset of the file's first cluster in the image
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

template <typename KitRun, typename DdRun>
void Rounds(benchmark::State& state, KitRun kitRun, DdRun ddRun) {
  // One unmeasured round first: the first write into the sparse image allocates its
  // host blocks, which no later round of either side has to do.
  kitRun();
  ddRun();
  std::vector<double> kitSeconds, ddSeconds, ratios;
  bool kitFirst = true;
  for (auto _ : state) {
    double kit = 0, dd = 0;
    if (kitFirst) {
      kit = kitRun();
      dd = ddRun();
    } else {
      dd = ddRun();
      kit = kitRun();
    }
    kitFirst = !kitFirst;
    kitSeconds.push_back(kit);
    ddSeconds.push_back(dd);
    ratios.push_back(dd / kit);
    state.SetIterationTime(kit);
  }
  const double mib = double(kFileBytes) / (1 << 20);
  state.counters["kit_MiBps"] = mib / bench::Median(kitSeconds);
  state.counters["dd_MiBps"] = mib / bench::Median(ddSeconds);
  state.counters["kit_to_dd"] = bench::Median(ratios);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kFileBytes);
}

void BM_SequentialWrite64MiB(benchmark::State& state) {
  Fixture& fx = Shared();
  Rounds(state, [&] { return fx.KitWrite(); }, [&] { return fx.Dd(true); });
}

void BM_SequentialRead64MiB(benchmark::State& state) {
  Fixture& fx = Shared();
  if (!fx.HasFile()) fx.KitWrite();
  Rounds(state, [&] { return fx.KitRead(); }, [&] { return fx.Dd(false); });
}

BENCHMARK(BM_SequentialWrite64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(61);
BENCHMARK(BM_SequentialRead64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(61);

}  // namespace
