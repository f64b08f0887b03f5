// Fuzz target: AtEndOfFile, ReadLine and ReadItem over arbitrary file bytes.
//
// Input: a byte choosing ReadLine or ReadItem for each read (bit i % 8), a
// byte choosing whether AtEndOfFile is asked first, a byte for the shared
// flag (bit 0) and the file's place (bit 1), then the file's content. The
// file lives in memory beneath the DOS layer, or, for one input in two, in a
// real file read through the host's own environment (with its read-ahead);
// the channel reads it to its end and every answer is compared with
// the slow reference of the reading rules. Also checked: no text over
// 32,766 bytes, the end reached with 62 or AtEndOfFile -1 (and staying
// there), one DOS read per 512-byte block, nothing left open.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/channels.h"
#include "base/raised_error.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/input_bytes.h"
#include "platform/dos/testing/memory_env.h"
#include "fuzz/reference_reader.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_fs.h"
#include "fuzz/fuzz_host.h"
#include "tests/support/caches.h"
#include "tests/requests/request_counts.h"

namespace {

constexpr int16_t kChannel = 1;
constexpr size_t kLongestText = 32766;
constexpr size_t kBlockSize = 512;

bool BitOf(uint8_t pattern, size_t read) { return ((pattern >> (read % 8)) & 1) != 0; }

fuzzing::ReadResult RealRead(bool line) {
  try {
    return {0, line ? files::ReadLine(kChannel) : files::ReadItem(kChannel)};
  } catch (const ErrorNumber& error) {
    return {error.number, {}};
  }
}

// Reads to the end; false when a line over the longest text ended the run early.
bool ReadToTheEnd(fuzzing::ReferenceReader& reference, uint8_t lines, uint8_t asks) {
  for (size_t read = 0;; ++read) {
    FUZZ_CHECK(read <= reference.DataSize() + 1, "more reads than bytes: %zu", read);
    if (BitOf(asks, read)) {
      const int16_t atEnd = files::AtEndOfFile(kChannel);
      FUZZ_CHECK(atEnd == reference.AtEndOfFile(), "read %zu: AtEndOfFile %d, expected %d", read, atEnd,
                 reference.AtEndOfFile());
    }
    const bool line = BitOf(lines, read);
    const fuzzing::ReadResult real = RealRead(line);
    const fuzzing::ReadResult expected = line ? reference.ReadLine() : reference.ReadItem();
    FUZZ_CHECK(real.raised == expected.raised, "read %zu (%s): raised %d, expected %d", read,
               line ? "ReadLine" : "ReadItem", real.raised, expected.raised);
    FUZZ_CHECK(real.text == expected.text, "read %zu (%s): text of %zu bytes differs from the expected %zu", read,
               line ? "ReadLine" : "ReadItem", real.text.size(), expected.text.size());
    FUZZ_CHECK(real.text.size() <= kLongestText, "text of %zu bytes", real.text.size());
    if (real.raised == 5) return false;
    if (real.raised == 62) return true;
  }
}

void CheckStaysAtTheEnd() {
  FUZZ_CHECK(files::AtEndOfFile(kChannel) == -1, "AtEndOfFile is not -1 after the end");
  for (bool line : {true, false}) {
    const fuzzing::ReadResult again = RealRead(line);
    FUZZ_CHECK(again.raised == 62, "a read after the end raised %d", again.raised);
  }
  FUZZ_CHECK(files::AtEndOfFile(kChannel) == -1, "AtEndOfFile is not -1 after reads past the end");
}

// A scratch folder of this process for the real files, removed at its exit
// (the name is never freed, so the exit handler can still read it).
const std::string& ScratchFolder() {
  static const std::string& folder = *new std::string([] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/dravelt-readers-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch folder under %s", base);
    std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
    return pattern;
  }());
  return folder;
}

// Puts the content where the channel will read it; gives the name to open.
std::string PlaceFile(const std::string& content, bool real, platform::testing::MemoryEnv& env) {
  if (!real) {
    env.AddFile("/fuzz/listing.txt", content);
    platform::CurrentHost().fileSystem.Install(env, platform::NoCaches());
    // Another case than the host's: the lookup finds it all the same.
    return "\\FUZZ\\LISTING.TXT";
  }
  const std::string path = ScratchFolder() + "/listing.txt";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputBytes input(data, size);
  const uint8_t lines = input.Byte();
  const uint8_t asks = input.Byte();
  const uint8_t options = input.Byte();
  const bool shared = (options & 1) != 0;
  const bool realFile = (options & 2) != 0;
  const std::string content = input.Rest();

  platform::testing::MemoryEnv env;
  fuzzing::FuzzHost host;
  files::StartFileServices();
  files::OpenForInput(PlaceFile(content, realFile, env), kChannel, shared);
  testsupport::ResetRequestCounts();

  fuzzing::ReferenceReader reference(content);
  if (ReadToTheEnd(reference, lines, asks)) {
    CheckStaysAtTheEnd();
    // One read per block up to the block that holds the Ctrl-Z; without
    // one, every block of the file and then the read that finds nothing.
    const uint64_t reads = testsupport::RequestCount(testsupport::Request::Read);
    const size_t readable = reference.DataSize();
    const uint64_t expected =
        reference.EndsAtCtrlZ() ? readable / kBlockSize + 1 : (readable + kBlockSize - 1) / kBlockSize + 1;
    FUZZ_CHECK(reads == expected, "%llu DOS reads for %zu bytes of data, expected %llu",
               static_cast<unsigned long long>(reads), readable, static_cast<unsigned long long>(expected));
  }

  files::CloseAllFiles();
  FUZZ_CHECK(env.OpenDescriptors() == 0, "%d host descriptors left open", env.OpenDescriptors());
  return 0;
}
