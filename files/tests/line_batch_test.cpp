// Lines taken a block at a time give what reading each line with ReadLine
// and writing each kept one with WriteLine gives: the same lines kept and
// removed in the same order, the same output bytes, the same requests, and
// a failed read or write at the same line with the same number.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "files/line_batch.h"
#include "files/tests/files_fixture.h"
#include "platform/dos/testing/fault_env.h"
#include "tests/support/caches.h"

namespace filestest {
namespace {

using platform::HostCall;

constexpr std::string_view kMarker = "Uploaded by:";
constexpr int16_t kIn = 1;
constexpr int16_t kOut = 2;

struct Outcome {
  std::string decisions;  // 'k' kept, 'r' removed, per line in order; a line is noted before its write
  std::vector<std::string> texts;  // each line's text as the batch or ReadLine gives it
  std::string lastLine;   // the line read last when the loop ended, normally or by a failure
  int16_t raised = 0;
  std::string output;     // the output file, when the run ended without a failure
  uint64_t reads = 0;
  uint64_t writes = 0;

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* stream) {
  *stream << "decisions " << outcome.decisions << ", " << outcome.texts.size() << " texts, last line of " << outcome.lastLine.size()
          << " bytes, raised " << outcome.raised
          << ", " << outcome.output.size()
          << " output bytes, " << outcome.reads << " reads, " << outcome.writes << " writes";
}

// Every line read with ReadLine, the kept ones written with WriteLine.
void CleanLineByLine(Outcome& outcome) {
  while (files::AtEndOfFile(kIn) == 0) {
    const std::string line = files::ReadLine(kIn);
    outcome.lastLine = line;
    outcome.texts.push_back(line);
    if (line.find(kMarker) != std::string::npos) {
      outcome.decisions += 'r';
    } else {
      outcome.decisions += 'k';
      files::WriteLine(kOut, line);
    }
  }
}

void NoteBatch(const files::LineBatch& batch, Outcome& outcome, files::BatchReach reach) {
  for (int i = 0; i < batch.count; ++i) {
    outcome.decisions += batch.lines[static_cast<size_t>(i)].holdsMarker ? 'r' : 'k';
    // Across several blocks only the last line's text is kept.
    if (reach == files::BatchReach::OneBlock) outcome.texts.emplace_back(batch.Text(i));
  }
}

// The lines each batch of the last run in batches took.
std::vector<int> batchSizes;

// Lines taken in batches; a failure leaves the batch with the lines taken
// before and the one being written, and the line read last wherever the
// loop ends (also at a failure of the batch's first line, or of the read at
// a block's end between two batches).
void CleanInBatches(Outcome& outcome, files::BatchReach reach, bool (*endHere)() = nullptr) {
  files::LineBatch batch;
  batchSizes.clear();
  try {
    while (files::AtEndOfFile(kIn) == 0) {
      try {
        files::TakeBlockLines(kIn, kOut, kMarker, batch, reach, endHere);
      } catch (const ErrorNumber&) {
        NoteBatch(batch, outcome, reach);
        throw;
      }
      ASSERT_GT(batch.count, 0);
      // The counts a batch gives where it returns are its lines' kinds.
      int removed = 0;
      for (int i = 0; i < batch.count; ++i) removed += batch.lines[static_cast<size_t>(i)].holdsMarker ? 1 : 0;
      ASSERT_EQ(batch.removed, removed);
      ASSERT_EQ(batch.kept, batch.count - removed);
      batchSizes.push_back(batch.count);
      NoteBatch(batch, outcome, reach);
    }
  } catch (const ErrorNumber&) {
    outcome.lastLine = batch.LastLine();
    throw;
  }
  outcome.lastLine = batch.LastLine();
}

void CleanByBlocks(Outcome& outcome) { CleanInBatches(outcome, files::BatchReach::OneBlock); }
// Batches that go on into further blocks give the same but the texts.
void CleanByManyBlocks(Outcome& outcome) { CleanInBatches(outcome, files::BatchReach::ManyBlocks); }
// Batches asked at each block's end whether to end there: always, or at
// every other block's end.
bool Always() { return true; }
int asked = 0;
bool AtEveryOtherAsking() { return ++asked % 2 == 0; }
void CleanByManyBlocksEndingAlways(Outcome& outcome) {
  CleanInBatches(outcome, files::BatchReach::ManyBlocks, Always);
}
void CleanByManyBlocksEndingAtEveryOther(Outcome& outcome) {
  asked = 0;
  CleanInBatches(outcome, files::BatchReach::ManyBlocks, AtEveryOtherAsking);
}

Outcome WithoutTexts(Outcome outcome) {
  outcome.texts.clear();
  return outcome;
}

class LineBatches : public FilesTest {
 protected:
  Outcome Run(const std::string& content, void (*clean)(Outcome&)) {
    Write("in.txt", content);
    Write("out.txt", "former\r\n");
    Outcome outcome;
    const uint64_t readsBefore = Reads();
    const uint64_t writesBefore = Writes();
    outcome.raised = RaisedBy([&] {
      files::OpenForInput("in.txt", kIn, false);
      files::OpenForOutput("out.txt", kOut, false);
      clean(outcome);
      files::CloseFile(kIn);
      files::CloseFile(kOut);
    });
    outcome.reads = Reads() - readsBefore;
    outcome.writes = Writes() - writesBefore;
    if (outcome.raised != 0) {
      RaisedBy([] { files::CloseAllFiles(); });
    } else {
      outcome.output = Read("out.txt");
    }
    return outcome;
  }

  void ExpectTheSameAtEveryFailure(const std::string& content);

  // Line by line, and in batches of one block or more with each width of
  // the scan's steps.
  void ExpectTheSame(const std::string& content) {
    const Outcome byLines = Run(content, CleanLineByLine);
    for (const files::LineScanWidth width : {files::LineScanWidth::Widest, files::LineScanWidth::Sixteen}) {
      files::UseLineScanWidth(width);
      const char* widthName = width == files::LineScanWidth::Widest ? "widest" : "16";
      EXPECT_EQ(Run(content, CleanByBlocks), byLines) << widthName;
      EXPECT_EQ(Run(content, CleanByManyBlocks), WithoutTexts(byLines)) << widthName << ", many blocks";
      EXPECT_EQ(Run(content, CleanByManyBlocksEndingAtEveryOther), WithoutTexts(byLines))
          << widthName << ", many blocks, ending at every other block's end";
    }
    files::UseLineScanWidth(files::LineScanWidth::Widest);
  }
};

std::string Nul() { return std::string(1, '\0'); }

// Lines of every shape around the places where a block's lines stop being
// taken at once: a block's end, a carriage return that is a block's last
// byte, a NUL, a Ctrl-Z, a marker cut by a block's end or by a NUL.
std::vector<std::string> EdgeContents() {
  const std::string entry = "NAME.ZIP  1234  A file.\r\n                 | Uploaded by: Sysop\r\n";
  std::string entries;
  while (entries.size() < 3000) entries += entry;
  std::vector<std::string> contents = {
      "",
      "A\r\nB\r\n",
      "Uploaded by:\r\n",
      "A\nUploaded by:\nB\n",
      "A\rUploaded by:\rB\r",
      "A\r\rB\n\n\r\n",
      "no line end",
      "ends in Uploaded by:",
      "Uploaded by",
      "Upload" + Nul() + "ed by:\r\nkept\r\n",
      "A\r\nB\x1A" "C\r\nD\r\n",
      "\x1A" "A\r\n",
      "A\r\n\x1A",
      "A\tB\x01\x1F\xFF\r\n",
      entries,
      std::string(32766, 'x') + "\r\nNEXT\r\n",
      std::string(32767, 'x') + "\r\nNEXT\r\n",
      std::string(40000, 'y') + "Uploaded by:\r\nNEXT\r\n",
  };
  // A line end, a NUL, a Ctrl-Z or the marker at each place around the first
  // block's end, and around places inside a block where the scan's 64-byte
  // words meet.
  std::vector<size_t> places;
  for (size_t place = 495; place <= 515; ++place) places.push_back(place);
  for (const size_t edge : {64, 192, 448}) {
    for (size_t place = edge - 2; place <= edge + 2; ++place) places.push_back(place);
  }
  for (const size_t place : places) {
    for (const std::string& oddity : {std::string("\r\n"), std::string("\r"), std::string("\n"), Nul(),
                                      std::string("\x1A"), std::string("Uploaded by:")}) {
      contents.push_back(std::string(place, 'a') + oddity + "bc\r\nUploaded by: x\r\nlast\r\n");
    }
  }
  // The same around the second block's end, where the line across it keeps
  // its first part while the next block is read and its end is found by
  // that block's scan (the first block's long line made room for the part).
  const std::string longFirst = std::string(600, 'p') + "\r\n";
  for (size_t place = 1007; place <= 1027; ++place) {
    for (const std::string& oddity : {std::string("\r\n"), std::string("\r"), std::string("\n"), Nul(),
                                      std::string("\x1A"), std::string("Uploaded by:")}) {
      contents.push_back(longFirst + std::string(place - longFirst.size(), 'a') + oddity +
                         "bc\r\nUploaded by: x\r\nlast\r\n");
    }
  }
  // A line that begins at the third block's start and ends in the fourth:
  // its first part is the whole block.
  const std::string toTheSecondEnd = longFirst + std::string(1024 - longFirst.size() - 2, 'a') + "\r\n";
  for (size_t length = 1019; length <= 1024; ++length) {
    contents.push_back(toTheSecondEnd + std::string(length, 'b') + "\r\nlast\r\n");
    contents.push_back(toTheSecondEnd + std::string(length - 12, 'b') + "Uploaded by:\nlast\r\n");
  }
  // Kept lines whose output fills the output block exactly, and one byte more or less.
  for (size_t length = 60; length <= 66; ++length) {
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += std::string(length, static_cast<char>('a' + i % 26)) + "\r\n";
    contents.push_back(lines);
  }
  // Short kept lines meeting an output block with one, two and three bytes
  // of room in the middle of an input block: after a removed line of 101
  // bytes, the 341st line "a" leaves 1 byte of room at input offset 100.
  for (const std::string& shortLine : {std::string("a\r\n"), std::string("\r\n"), std::string("\n")}) {
    std::string lines = "Uploaded by:" + std::string(87, 'x') + "\r\n";
    for (int i = 0; i < 341; ++i) lines += "a\r\n";
    for (int i = 0; i < 3; ++i) lines += shortLine;
    contents.push_back(lines + "a\r\n");
  }
  return contents;
}

TEST_F(LineBatches, EveryLineShapeGivesWhatLineByLineGives) {
  for (const std::string& content : EdgeContents()) {
    SCOPED_TRACE(testing::PrintToString(content.substr(0, 60)) + " of " + std::to_string(content.size()) + " bytes");
    ExpectTheSame(content);
  }
}

TEST_F(LineBatches, RandomMixturesGiveWhatLineByLineGives) {
  // Few distinct bytes, so line ends, NULs, Ctrl-Z and the marker meet often.
  const std::string pieces[] = {"\r\n", "\r", "\n", "x", "abcdefghijklmnop", "Uploaded by:", "Up", Nul(), " "};
  std::mt19937 random(25);
  for (int round = 0; round < 300; ++round) {
    std::string content;
    const size_t size = random() % 3000;
    while (content.size() < size) content += pieces[random() % std::size(pieces)];
    if (random() % 4 == 0) content.insert(random() % (content.size() + 1), "\x1A");
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectTheSame(content);
  }
}

// A batch that goes on from block to block but is told to end at every
// block's end takes the lines a batch of one block takes, batch by batch.
TEST_F(LineBatches, ABatchToldToEndAtEveryBlockEndEndsWhereABatchOfOneBlockEnds) {
  std::vector<std::string> contents = EdgeContents();
  std::string entries;
  for (int i = 0; i < 300; ++i) {
    entries += i % 3 == 2 ? "      | Uploaded by: Ann\r\n" : "FILE" + std::to_string(i) + ".ZIP  some words\r\n";
  }
  contents.push_back(entries);
  for (const std::string& content : contents) {
    SCOPED_TRACE(testing::PrintToString(content.substr(0, 60)) + " of " + std::to_string(content.size()) + " bytes");
    const Outcome byBlocks = Run(content, CleanByBlocks);
    const std::vector<int> oneBlockBatches = batchSizes;
    EXPECT_EQ(Run(content, CleanByManyBlocksEndingAlways), WithoutTexts(byBlocks));
    EXPECT_EQ(batchSizes, oneBlockBatches);
  }
  // Not told to, it goes on: fewer batches.
  Run(entries, CleanByManyBlocks);
  const size_t manyBlockBatches = batchSizes.size();
  Run(entries, CleanByBlocks);
  EXPECT_LT(manyBlockBatches, batchSizes.size());
}

// A batch that stops at a line going on past its block leaves what it
// found of it for the next batch: that must count only for the same block,
// the same place and the same marker. Here the marker changes from batch to
// batch, and every third batch a line is read and written on its own first.
TEST_F(LineBatches, WhatABatchLeavesIsUsedOnlyWhereItStillHolds) {
  std::string content;
  for (int i = 0; i < 200; ++i) {
    content += i % 3 == 2 ? "      | Uploaded by: Ann\r\n" : "FILE" + std::to_string(i) + ".ZIP  Sysop: some words\r\n";
  }
  Write("in.txt", content);
  Write("out.txt", "");
  const std::string_view markers[] = {kMarker, "Sysop:"};
  std::vector<std::string> texts;
  std::string expectedOutput;
  EXPECT_EQ(RaisedBy([&] {
              files::OpenForInput("in.txt", kIn, false);
              files::OpenForOutput("out.txt", kOut, false);
              files::LineBatch batch;
              for (int round = 0; files::AtEndOfFile(kIn) == 0; ++round) {
                const std::string_view marker = markers[round % 2];
                if (round % 3 == 2) {
                  const std::string line = files::ReadLine(kIn);
                  texts.push_back(line);
                  if (line.find(marker) != std::string::npos) continue;
                  files::WriteLine(kOut, line);
                  expectedOutput += line + "\r\n";
                  continue;
                }
                files::TakeBlockLines(kIn, kOut, marker, batch);
                ASSERT_GT(batch.count, 0);
                for (int i = 0; i < batch.count; ++i) {
                  const std::string text(batch.Text(i));
                  texts.push_back(text);
                  const bool holds = text.find(marker) != std::string::npos;
                  EXPECT_EQ(batch.lines[static_cast<size_t>(i)].holdsMarker, holds) << text << " / " << marker;
                  if (!holds) expectedOutput += text + "\r\n";
                }
              }
              files::CloseFile(kIn);
              files::CloseFile(kOut);
            }),
            0);
  std::vector<std::string> lines;
  for (size_t from = 0; from < content.size();) {
    const size_t end = content.find("\r\n", from);
    lines.push_back(content.substr(from, end - from));
    from = end + 2;
  }
  EXPECT_EQ(texts, lines);
  EXPECT_EQ(Read("out.txt"), expectedOutput);
}

// A read or a write that fails, at every request in turn, fails at the same
// line with the same number, and leaves the same line read last: short
// lines; and lines across blocks' ends, alone in their batch, read on their
// own (a NUL) or ending at a block's end, where the line taken before a
// failing first line of a batch lies in the batch's own storage.
TEST_F(LineBatches, FailuresComeAtTheSameLine) {
  std::string shortLines;
  for (int i = 0; i < 120; ++i) {
    shortLines += i % 3 == 2 ? "      | Uploaded by: Ann\r\n" : "FILE" + std::to_string(i) + ".ZIP  some words here\r\n";
    if (i % 17 == 5) shortLines += "lone line feed\n";
  }
  std::string longLines;
  for (int i = 0; i < 14; ++i) {
    longLines += std::string(300 + 97 * i, static_cast<char>('a' + i)) + (i % 4 == 1 ? "Uploaded by:" : "") +
                 (i % 5 == 3 ? Nul() : "") + "\r\n";
    if (i % 3 == 0) longLines += "short\r\n";
  }
  // Lines that end at the first and second blocks' ends.
  const std::string toBlockEnds = std::string(510, 'e') + "\r\n" + std::string(200, 'f') + "\r\n" +
                                  std::string(308, 'g') + "\r\n" + std::string(150, 'h') + "\r\n";
  for (const std::string& content : {shortLines, longLines, toBlockEnds}) {
    SCOPED_TRACE(std::to_string(content.size()) + " bytes");
    ExpectTheSameAtEveryFailure(content);
  }
}

void LineBatches::ExpectTheSameAtEveryFailure(const std::string& content) {
  const Outcome whole = Run(content, CleanLineByLine);
  ASSERT_EQ(whole.raised, 0);
  struct Fault {
    const char* name;
    HostCall call;
    uint64_t requests;
    int error;
    bool shortWrite;
  };
  const Fault faults[] = {
      {"read", HostCall::Read, whole.reads, EIO, false},
      {"write", HostCall::Write, whole.writes, EIO, false},
      {"write refused", HostCall::Write, whole.writes, EACCES, false},
      {"short write", HostCall::Write, whole.writes, 0, true},
  };
  for (const Fault& fault : faults) {
    uint64_t struck = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(fault.name) + " " + std::to_string(nth));
      Outcome outcomes[4];
      int index = 0;
      for (void (*clean)(Outcome&) :
           {CleanLineByLine, CleanByBlocks, CleanByManyBlocks, CleanByManyBlocksEndingAtEveryOther}) {
        platform::FaultInjectingEnv env;
        platform::CurrentHost().fileSystem.Install(env, platform::NoCaches());
        const std::string path = fault.call == HostCall::Read ? "in.txt" : ".dravelt-";
        if (fault.shortWrite) {
          env.ShortWriteNth(nth, 100, path);
        } else {
          env.FailNth(fault.call, nth, fault.error, path);
        }
        outcomes[index++] = Run(content, clean);
        platform::CurrentHost().fileSystem.Install(platform::PosixEnv(), platform::NoCaches());
      }
      EXPECT_EQ(outcomes[1], outcomes[0]);
      EXPECT_EQ(outcomes[2], WithoutTexts(outcomes[0])) << "many blocks";
      EXPECT_EQ(outcomes[3], WithoutTexts(outcomes[0])) << "many blocks, ending at every other block's end";
      if (outcomes[0].raised == 0) break;  // past the last call
      ++struck;
    }
    // Every block's request but the cut, which is no host write.
    EXPECT_GE(struck + 1, fault.requests) << fault.name;
  }
}

}  // namespace
}  // namespace filestest
