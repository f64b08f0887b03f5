// Fuzz target: lines taken a block at a time (files/line_batch.h) over
// arbitrary file bytes, against the slow reference of the reading rules.
//
// Input: a byte choosing the scan's width (bit 0) and whether a batch goes on
// from block to block (bit 1), then the file's content.
// The files are real ones in a scratch folder of the process (the rewrite
// goes through the host's replacement of a file); the batches take the
// listing to its end, writing the lines without the marker to a second file. Checked: the
// lines kept and removed are the reference's lines in order (a line is
// removed when it holds the marker), the output is exactly the kept lines
// each with CR LF, a line over 32,766 bytes raises 5 where the reference
// does, the batch's last line read is the reference's, and one DOS read per
// 512-byte block.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/raised_error.h"
#include "files/channels.h"
#include "files/line_batch.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/input_bytes.h"
#include "fuzz/reference_reader.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_fs.h"
#include "tests/requests/request_counts.h"

namespace {

constexpr int16_t kIn = 1;
constexpr int16_t kOut = 2;
constexpr std::string_view kMarker = "Uploaded by:";
constexpr size_t kBlockSize = 512;

struct Expected {
  std::string decisions;  // 'k' or 'r' per line
  std::string output;
  std::string lastLine;   // the line read last, at the end or the failure
  int16_t raised = 0;     // the reference's error, 0 at a normal end
};

Expected FromTheReference(const std::string& content) {
  fuzzing::ReferenceReader reference(content);
  Expected expected;
  while (reference.AtEndOfFile() == 0) {
    const fuzzing::ReadResult line = reference.ReadLine();
    if (line.raised != 0) {
      expected.raised = line.raised;
      break;
    }
    expected.lastLine = line.text;
    const bool removed = line.text.find(kMarker) != std::string::npos;
    expected.decisions += removed ? 'r' : 'k';
    if (!removed) expected.output += line.text + "\r\n";
  }
  return expected;
}

// A scratch folder of this process, removed at its exit (the name is never
// freed, so the exit handler can still read it).
const std::string& ScratchFolder() {
  static const std::string& folder = *new std::string([] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/dravelt-line-batch-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch folder under %s", base);
    std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
    return pattern;
  }());
  return folder;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputBytes input(data, size);
  const uint8_t mode = input.Byte();
  const bool sixteen = (mode & 1) != 0;
  const files::BatchReach reach = (mode & 2) != 0 ? files::BatchReach::ManyBlocks : files::BatchReach::OneBlock;
  const std::string content = input.Rest();
  const Expected expected = FromTheReference(content);

  const std::string listing = ScratchFolder() + "/listing.txt";
  const std::string cleaned = ScratchFolder() + "/cleaned.txt";
  WriteFile(listing, content);
  WriteFile(cleaned, "former\r\n");
  fuzzing::FuzzHost host;
  files::StartFileServices();
  files::UseLineScanWidth(sixteen ? files::LineScanWidth::Sixteen : files::LineScanWidth::Widest);
  files::OpenForInput(listing, kIn, false);
  files::OpenForOutput(cleaned, kOut, false);
  testsupport::ResetRequestCounts();

  files::LineBatch batch;
  std::string decisions;
  int16_t raised = 0;
  try {
    while (files::AtEndOfFile(kIn) == 0) {
      files::TakeBlockLines(kIn, kOut, kMarker, batch, reach);
      FUZZ_CHECK(batch.count > 0, "a batch took no line");
      for (int i = 0; i < batch.count; ++i) {
        const files::BatchLine& line = batch.lines[static_cast<size_t>(i)];
        FUZZ_CHECK(line.holdsMarker || line.written, "line %zu kept but not written", decisions.size());
        decisions += line.holdsMarker ? 'r' : 'k';
      }
    }
  } catch (const ErrorNumber& error) {
    raised = error.number;
  }
  FUZZ_CHECK(raised == expected.raised, "raised %d, expected %d", raised, expected.raised);
  FUZZ_CHECK(decisions == expected.decisions, "%zu lines taken, %zu expected, or another kind",
             decisions.size(), expected.decisions.size());
  FUZZ_CHECK(batch.LastLine() == expected.lastLine, "the line read last differs (%zu bytes, expected %zu)",
             batch.LastLine().size(), expected.lastLine.size());
  if (raised == 0) {
    const fuzzing::ReferenceReader reference(content);
    const uint64_t reads = testsupport::RequestCount(testsupport::Request::Read);
    const size_t readable = reference.DataSize();
    const uint64_t blocks =
        reference.EndsAtCtrlZ() ? readable / kBlockSize + 1 : (readable + kBlockSize - 1) / kBlockSize + 1;
    FUZZ_CHECK(reads == blocks, "%llu DOS reads for %zu bytes of data, expected %llu",
               static_cast<unsigned long long>(reads), readable, static_cast<unsigned long long>(blocks));
    files::CloseFile(kIn);
    files::CloseFile(kOut);
    FUZZ_CHECK(ReadFile(cleaned) == expected.output, "the output differs from the kept lines");
  }
  files::CloseAllFiles();
  files::UseLineScanWidth(files::LineScanWidth::Widest);
  return 0;
}
