// Lives beside the trace record rather than beside its header: sources under a test/
// folder are left out of the library build.
#include "component/ulo/util/test/tracer.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>

#include "component/ulo/result/win32_mapping.h"
#include "component/ulo/rtl/query_interface_cast.h"
#include "component/ulo/system/datetime/windows/datetime.h"
#include "component/ulo/text/narrow_to_utf16.h"
#include "platform/thread.h"

namespace ulo::test {
namespace {

// These values are passed to the two exceptions the FileTraceCollector constructor can throw.
constexpr const char* kTracerSourceFile = "component\\ulo\\include\\component\\ulo\\util\\test\\tracer";
constexpr std::int32_t kCreateFileErrorLine = 551;
constexpr std::int32_t kSeekFileErrorLine = 532;

// Appends pieces into the prefix room, always leaving one byte of it free.
class PrefixWriter {
 public:
  // room and size describe the spare bytes in front of a record's body, and used_ counts the bytes
  // written there.
  PrefixWriter(char* room, std::uint32_t size) : room_(room), size_(size) {}

  void Put(const char* text, std::uint32_t n) {
    // Put throws instead of truncating. An n equal to the remaining space still throws, which
    // keeps the last byte free. Finalize turns the throw into an error code.
    if (n >= size_ - used_) throw std::out_of_range("Not enough space");
    std::memcpy(room_ + used_, text, n);
    used_ += n;
  }
  void Put(const char* text) { Put(text, static_cast<std::uint32_t>(std::strlen(text))); }
  // Zero-filled to `width` digits (0: no width).
  void PutNumber(std::uint64_t value, std::uint32_t width) {
    char digits[24];
    std::uint32_t n = 0;
    // Digits are built backward from the end of the 24-byte array. The do-while writes "0" for
    // value 0, and padding stops at the array size. Example: 7 with width 2 gives "07", and with
    // width 0 gives "7".
    do {
      digits[sizeof(digits) - 1 - n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n < width && n < sizeof(digits)) digits[sizeof(digits) - 1 - n++] = '0';
    Put(digits + sizeof(digits) - n, n);
  }
  std::uint32_t used() const { return used_; }

 private:
  char* room_;
  std::uint32_t size_;
  std::uint32_t used_ = 0;
};

// FindOption: the first argument whose leading bytes equal the prefix; its value is the rest.
bool FindOption(std::string_view prefix, std::span<const std::string_view> arguments, std::string_view* value) {
  for (std::string_view argument : arguments) {
    // The first match wins, so a repeated option keeps its first value. A flag such as
    // "--trace_use_no_buffering" also matches longer arguments that start with it.
    if (argument.size() < prefix.size()) continue;
    if (argument.compare(0, prefix.size(), prefix) == 0) {
      if (value != nullptr) *value = argument.substr(prefix.size());
      return true;
    }
  }
  return false;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The level as the 32-bit runtime's strtoul reads base 10, accepted only when nothing
// was left over and no error was reported: leading white space and a sign are allowed,
// a negative value wraps around, a value beyond 32 bits is a range error.
TraceLevel ParseLevel(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t digits_start = i;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Clamping keeps value*10+9 inside 64 bits however many digits follow, while the flag records
    // the range error.
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  // Every failure returns level 0. This covers empty text, only spaces or a sign, trailing bytes
  // such as "12a", and values above 4294967295.
  if (i == digits_start) return 0;  // nothing converted
  if (overflow || i != text.size()) return 0;
  const auto level = static_cast<std::uint32_t>(value);
  // A minus sign wraps: "-1" yields 4294967295, which is above every level named by
  // TraceLevelName.
  return negative ? 0u - level : level;
}

void AppendNarrowToMessage(CheckResultFailedException& exception, const char* text) {
  const types::wstring_t wide = text::NarrowToUtf16String(text);
  exception.message().append(wide);
}

}  // namespace

const char* TraceLevelName(TraceLevel level) noexcept {
  switch (level) {
    case 0: return "NON";
    case 100: return "ALW";
    case 200: return "CRT";
    case 300: return "ERR";
    case 400: return "DNG";
    case 500: return "WRN";
    case 600: return "IMP";
    case 700: return "INF";
    case 800: return "DBG";
    case 900: return "PRN";
    case 1000: return "ANY";
    default: return "???";
  }
}

// ---- Tracer ------------------------------------------------------------------------------

ResultCode Tracer::Create(ITracer** out) noexcept {
  // A bad_alloc from new becomes the out-of-memory code, and *out is left unwritten.
  try {
    *out = new Tracer();
    return 0;
  } catch (const std::bad_alloc&) {
    return result::kOutOfMemory;
  } catch (...) {
    return result::kUnspecifiedError;
  }
}

Tracer::~Tracer() {
  collector_.reset();
  formatter_.reset();
  allocator_.reset();
}

std::int32_t Tracer::QueryInterface(InterfaceId iid, void** out) noexcept {
  // Interface id 0 gets the same answer as ITracerConfig, and any other unknown id is refused.
  if (iid == 0 || iid == ITracerConfig::kInterfaceId) return Answer(AsSecond(), out);
  if (iid == ITracer::kInterfaceId) return Answer(AsPrimary(), out);
  return Refuse(out);
}

std::int32_t Tracer::GetRecordBuffer(TraceLevel level, char** body, std::uint32_t size) noexcept {
  const TraceLevel threshold = threshold_.load(std::memory_order_relaxed);
  // A null body pointer only probes the threshold and allocates nothing.
  if (body == nullptr) return level <= threshold ? result::kTraceLevelOk : result::kTraceLevelProhibited;
  // The threshold is checked only for a first request. Growth of an existing body, which Reserve
  // asks for at level 1000, is never refused here.
  if (*body == nullptr && level > threshold) return result::kUnspecifiedError;
  // Granted records need the pieces; the threshold stays 0 until they are set.
  if (!allocator_ || !formatter_) {
    *body = nullptr;
    return result::kUnspecifiedError;
  }
  char* old_block = formatter_->BlockFromBody(*body);
  char* block = static_cast<char*>(allocator_->Realloc(old_block, formatter_->BlockSize(size)));
  // When growth fails, the old block is freed here and *body becomes null. The line formatter's
  // InitBlock then returns out-of-memory, which Reserve treats as a dropped record.
  if (block == nullptr && old_block != nullptr) allocator_->Free(old_block);
  *body = block;
  // InitBlock stores the level in the header and moves *body past it, so the caller sees only body
  // bytes.
  return formatter_->InitBlock(body, size, level);
}

std::int32_t Tracer::CommitRecord(char* body, std::uint32_t size) noexcept {
  if (!formatter_ || !allocator_) return result::kUnspecifiedError;
  // The block is taken before Finalize because Finalize moves body back over the prefix; the block
  // pointer is the one that must be freed.
  char* block = formatter_->BlockFromBody(body);
  std::int32_t outcome = formatter_->Finalize(&body, &size);
  // Without a collector, the finished line is discarded and 0 is returned. The block is freed
  // whatever the outcome.
  if (outcome >= 0) outcome = collector_ ? collector_->Write(body, size) : 0;
  allocator_->Free(block);
  return outcome;
}

std::int32_t Tracer::SetLevel(TraceLevel level) noexcept {
  // Relaxed order is enough because the threshold is a lone value and guards no other data.
  threshold_.store(level, std::memory_order_relaxed);
  return 0;
}

std::int32_t Tracer::SetAllocator(IAllocator* allocator) noexcept {
  allocator_ = InterfaceRef<IAllocator>(allocator);
  return 0;
}

std::int32_t Tracer::SetFormatter(ITraceFormatter* formatter) noexcept {
  formatter_ = InterfaceRef<ITraceFormatter>(formatter);
  return 0;
}

std::int32_t Tracer::SetCollector(ITraceCollector* collector) noexcept {
  collector_ = InterfaceRef<ITraceCollector>(collector);
  return 0;
}

// ---- Line formatter ----------------------------------------------------------------------

std::int32_t TraceLineFormatter::InitBlock(char** block, std::uint32_t, TraceLevel level) noexcept {
  // A null block means the allocation in GetRecordBuffer failed, whether for a first block or for
  // growth.
  if (*block == nullptr) return result::kOutOfMemory;
  // The level stays at the block start so that Finalize can name it at commit time.
  std::memcpy(*block, &level, sizeof(level));
  *block += kHeaderSize;
  return 0;
}

std::uint32_t TraceLineFormatter::FormatPrefix(char* room, std::uint32_t room_size, TraceLevel level) {
  // The time is in 100-nanosecond file-time units. Hours, minutes and seconds come from the local
  // conversion, while milliseconds come from the UTC value.
  const std::uint64_t utc = datetime::GetSystemTimeAsFileTime();
  platform::SYSTEMTIME local{};
  bool daylight = false;
  datetime::UtcToLocalSystemTime(utc, local, daylight);

  PrefixWriter out(room, room_size);
  out.PutNumber(local.wHour, 2);
  out.Put(":", 1);
  out.PutNumber(local.wMinute, 2);
  out.Put(":", 1);
  out.PutNumber(local.wSecond, 2);
  out.Put(".", 1);
  // Dividing by 10000 turns 100-ns units into milliseconds, and % 1000 keeps those within the
  // current second.
  out.PutNumber(utc / 10000 % 1000, 3);
  out.Put("\t", 1);
  out.PutNumber(platform::GetCurrentThreadId(), 0);
  out.Put("\t", 1);
  out.Put(TraceLevelName(level));
  out.Put("\t", 1);
  return out.used();
}

std::int32_t TraceLineFormatter::Finalize(char** body, std::uint32_t* size) noexcept {
  if (*body == nullptr) return result::kOutOfMemory;
  char* block = BlockFromBody(*body);
  TraceLevel level = 0;
  std::memcpy(&level, block, sizeof(level));
  char* room = block + sizeof(level);
  // Example: "13:07:09.123\t42\tINF\t" is 20 bytes, so the body start moves back 20 and size grows
  // by 20. memmove is used because source and destination lie in one block.
  std::uint32_t length = 0;
  try {
    // A prefix too long for kPrefixRoom makes PrefixWriter throw, and the record is reported as
    // failed.
    length = FormatPrefix(room, kPrefixRoom, level);
  } catch (const std::exception&) {
    return result::kUnspecifiedError;
  }
  // The prefix moves up so that it ends exactly where the body begins.
  std::memmove(*body - length, room, length);
  *body -= length;
  *size += length;
  return 0;
}

// ---- File sink ---------------------------------------------------------------------------

FileTraceCollector::FileTraceCollector(const types::wstring_t& path, bool buffered)
    : path_(path), buffered_(buffered) {
  // The file is opened, or created when absent, with read sharing, then the position is moved to
  // its end so new lines follow earlier content.
  const ResultCode created = file_.Create(path_.c_str(), File::kWrite | File::kShareRead, File::kOpenAlways);
  // A failed open or seek throws from the constructor, so ConfigureTracer fails before any
  // collector is stored.
  if (created < 0) throw CreateFileError(created, kTracerSourceFile, kCreateFileErrorLine);
  const ResultCode sought = file_.Seek(0, platform::FILE_END);
  if (sought < 0) throw SeekFileError(sought, kTracerSourceFile, kSeekFileErrorLine);
}

FileTraceCollector::~FileTraceCollector() {
  const ResultCode closed = file_.Close();
  // A failed close is reported only through error_callback_, and only when one is set.
  if (closed < 0 && error_callback_ != nullptr) error_callback_(closed, this);
}

std::int32_t FileTraceCollector::Write(const char* line, std::uint32_t size) noexcept {
  try {
    // The lock serializes writers, so no other thread's line can land between a line and its end.
    CriticalSectionLock hold(lock_);
    std::uint32_t written = 0;
    // A line and its end go out in one write when they fit the stack: a long run traces
    // thousands of lines, and a second system call per line is a good part of their cost.
    char joined[1024];
    // 1022 bytes plus "\r\n" exactly fill the 1024-byte array; a 1023-byte line takes the
    // two-write path.
    if (size <= sizeof joined - 2) {
      std::memcpy(joined, line, size);
      std::memcpy(joined + size, "\r\n", 2);
      const ResultCode outcome = file_.Write(joined, size + 2, &written);
      if (outcome < 0) return outcome;
      // A short write counts as a platform failure even when the call reported success.
      if (written < size + 2) return result::kUnspecifiedPlatformError;
    } else {
      ResultCode outcome = file_.Write(line, size, &written);
      if (outcome < 0) return outcome;
      if (written < size) return result::kUnspecifiedPlatformError;
      outcome = file_.Write("\r\n", 2, &written);
      if (outcome < 0) return outcome;
      if (written < 2) return result::kUnspecifiedPlatformError;
    }
    // Unbuffered mode returns the flush result, so each line reaches the file before Write
    // returns.
    if (!buffered_) return file_.Flush();
    return 0;
  } catch (...) {
    // Only taking the lock can throw; a line is then lost, never the program.
    return result::kUnspecifiedError;
  }
}

// ---- Console sink ------------------------------------------------------------------------

std::int32_t ConsoleTraceCollector::Write(const char* line, std::uint32_t size) noexcept {
  try {
    CriticalSectionLock hold(lock_);
    std::cout.write(line, size);
    // The console line ends with '\n' only, unlike the file sink's "\r\n".
    std::cout.put('\n');
    if (!buffered_) std::cout.flush();
    if (std::cout.fail()) {
      // The failure state is cleared so later lines are tried again. Without a stream buffer, bad
      // stays set, since no write could succeed.
      std::cout.clear(std::cout.rdbuf() != nullptr ? std::ios::goodbit : std::ios::badbit);
      return result::kUnspecifiedError;
    }
    return 0;
  } catch (...) {
    return result::kUnspecifiedError;
  }
}

// ---- Configuration -----------------------------------------------------------------------

TraceConfig& TraceConfig::Instance() {
  // This function-local static is built on first use and shared by ConfigureTracer and
  // ApplyTraceConfig.
  static TraceConfig config;
  return config;
}

ResultCode ConfigureTracer(std::span<const std::string_view> arguments) {
  TraceConfig& config = TraceConfig::Instance();

  // Each call installs a fresh line formatter, replacing any earlier one.
  config.formatter = query_interface_cast<ITraceFormatter>(InterfaceRef<ITraceFormatter>::Adopt(new TraceLineFormatter()), 0);

  std::string_view value;
  // A missing or unparsable level gives threshold 0.
  config.level = FindOption("--trace_level=", arguments, &value) ? ParseLevel(value) : 0;

  // Lines are buffered unless the flag is present; with the flag, every line is flushed.
  const bool buffered = !FindOption("--trace_use_no_buffering", arguments, nullptr);

  types::wstring_t target;
  if (FindOption("--trace_target=", arguments, &value)) {
    // A failed conversion of the target text is reported as an allocation failure.
    if (text::NarrowToUtf16(value.data(), value.data() + value.size(), target) < 0) throw std::bad_alloc();
  } else {
    target = types::wstring_t(u"console");
  }

  InterfaceRef<ITraceCollector> sink;
  // Only the exact text "console" selects the console; any other value is a file path. If the file
  // constructor throws, config.collector keeps its old value, but the formatter and level have
  // already been replaced.
  if (target == types::wstring_t(u"console")) {
    sink = InterfaceRef<ITraceCollector>::Adopt(new ConsoleTraceCollector(buffered));
  } else {
    sink = InterfaceRef<ITraceCollector>::Adopt(new FileTraceCollector(target, buffered));
  }
  config.collector = query_interface_cast<ITraceCollector>(sink, 0);
  return 0;
}

ResultCode ConfigureTracer(std::initializer_list<std::string_view> arguments) {
  return ConfigureTracer(std::span<const std::string_view>(arguments.begin(), arguments.size()));
}

ResultCode ApplyTraceConfig(ITracer* tracer) {
  if (tracer == nullptr) return 0;
  const InterfaceRef<ITracerConfig> config = query_interface_cast<ITracerConfig>(tracer);
  const TraceConfig& settings = TraceConfig::Instance();
  // Only level, formatter and collector are copied. The allocator must be set separately, or
  // GetRecordBuffer grants no body.
  config->SetLevel(settings.level);
  config->SetFormatter(settings.formatter.get());
  config->SetCollector(settings.collector.get());
  return 0;
}

void AppendPrepareTracerFailure(CheckResultFailedException& exception) {
  // The narrow text is converted to UTF-16 before it is added to the exception message.
  AppendNarrowToMessage(exception, "failed to prepare tracer");
}

void AppendInitializeTracerFailure(CheckResultFailedException& exception) {
  AppendNarrowToMessage(exception, "failed to initialize tracer");
}

}  // namespace ulo::test
