// The display's slot for a pending writer: whoever reads or changes display
// memory gets the cells the writer kept back first.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/host.h"
#include "platform/video/presenter.h"
#include "platform/video/video.h"
#include "tests/support/scoped_host.h"

namespace platform::video {
namespace {

constexpr uint32_t kRow1Column1 = kColourOffset + 80 * 2;  // 0-based cell (1, 0) of page 0
constexpr uint8_t kMark = 'M';
constexpr uint8_t kMarkAttribute = 0x4E;

int writerCalls = 0;

// Keeps back one cell: the mark at (1, 0).
void WriteMark() {
  ++writerCalls;
  MemoryLeavingPendingWrites()[kRow1Column1] = kMark;
  MemoryLeavingPendingWrites()[kRow1Column1 + 1] = kMarkAttribute;
}

// A writer that reads display memory itself while it writes.
void WriteMarkLookingAtMemory() {
  WriteMark();
  EXPECT_EQ(Memory()[kRow1Column1], kMark);
}

int otherWriterCalls = 0;
void OtherWriter() { ++otherWriterCalls; }

uint8_t CharAt(int row0, int column0) { return Memory()[kColourOffset + (row0 * 80 + column0) * 2]; }

class PendingWritesTest : public testing::Test {
 protected:
  void SetUp() override {
    writerCalls = 0;
    otherWriterCalls = 0;
  }
};

TEST_F(PendingWritesTest, MemoryMakesThePendingWritesOnceAndTheOtherAccessorLeavesThem) {
  SetPendingWriter(WriteMark);
  EXPECT_TRUE(HoldsPendingWriter(WriteMark));
  EXPECT_EQ(MemoryLeavingPendingWrites()[kRow1Column1], 0x20);
  EXPECT_EQ(writerCalls, 0);

  EXPECT_EQ(Memory()[kRow1Column1], kMark);
  EXPECT_EQ(Memory()[kRow1Column1 + 1], kMarkAttribute);
  EXPECT_EQ(writerCalls, 1);
  EXPECT_FALSE(HoldsPendingWriter(WriteMark));
}

TEST_F(PendingWritesTest, AWriterThatReadsDisplayMemoryIsNotCalledAgain) {
  SetPendingWriter(WriteMarkLookingAtMemory);
  CompletePendingWrites();
  EXPECT_EQ(writerCalls, 1);
  EXPECT_FALSE(HoldsPendingWriter(WriteMarkLookingAtMemory));
}

TEST_F(PendingWritesTest, AnotherWriterTakingTheSlotCompletesTheOneInIt) {
  SetPendingWriter(WriteMark);
  SetPendingWriter(WriteMark);  // the same writer again: nothing is written yet
  EXPECT_EQ(writerCalls, 0);
  SetPendingWriter(OtherWriter);
  EXPECT_EQ(writerCalls, 1);
  EXPECT_EQ(MemoryLeavingPendingWrites()[kRow1Column1], kMark);
  EXPECT_TRUE(HoldsPendingWriter(OtherWriter));
  CompletePendingWrites();
  EXPECT_EQ(otherWriterCalls, 1);
}

// Each service that reads or changes cells finds the mark where the writer
// put it, before it acts; the others leave it pending.
struct ServiceCase {
  const char* name;
  void (*use)();
  bool completes;
  uint8_t markRow0;  // where the mark stands afterwards
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class ServiceTest : public PendingWritesTest, public testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceTest, ReadsOrChangesTheCellsAsTheWriterLeftThem) {
  const ServiceCase& c = GetParam();
  SetPendingWriter(WriteMark);
  c.use();
  EXPECT_EQ(writerCalls, c.completes ? 1 : 0);
  EXPECT_EQ(CharAt(c.markRow0, 0), kMark);  // completes now if it had not
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServiceTest,
    testing::Values(
        ServiceCase{"ScrollUp", [] { ScrollUp(1, 0x07, 0, 0, 24, 79); }, true, 0},
        ServiceCase{"ScrollDown", [] { ScrollDown(1, 0x07, 0, 0, 24, 79); }, true, 2},
        ServiceCase{"ReadCellAtCursor",
                    [] {
                      SetCursorPosition(0, 1, 0);
                      EXPECT_EQ(ReadCellAtCursor(0), kMarkAttribute << 8 | kMark);
                    },
                    true, 1},
        ServiceCase{"SetCursorPosition", [] { SetCursorPosition(0, 1, 0); }, false, 1},
        ServiceCase{"SetCursorVisible", [] { SetCursorVisible(false); }, false, 1},
        ServiceCase{"Beep", [] { Beep(); }, false, 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

std::string terminalBytes;

// The presenter on a terminal of the test's: its bytes in terminalBytes.
void StartPresenter() {
  Host& host = CurrentHost();
  host.terminal.attached = true;
  host.terminal.ownsProcessEnd = false;
  host.terminal.traits = presenter::TerminalTraits{};
  host.terminal.writer = [](std::string_view bytes) { terminalBytes.append(bytes); };
  host.terminal.clock = [] { return uint64_t{0}; };
  host.io.stdoutIsConsole = true;
  presenter::Start();
  terminalBytes.clear();
}

// Blanking the rest of the screen asks whether page 0 became one blank
// colour (a clear): the mark kept back on row 1 says it did not.
TEST_F(PendingWritesTest, TheBlankPageCheckSeesTheCellsKeptBack) {
  StartPresenter();
  ScrollUp(0, 0x07, 2, 0, 24, 79);
  ASSERT_TRUE(CurrentHost().presenter.clearPending) << "a blank page is taken for a clear";
  CurrentHost().presenter.clearPending = false;

  SetPendingWriter(WriteMark);
  ScrollUp(0, 0x07, 2, 0, 24, 79);
  EXPECT_FALSE(CurrentHost().presenter.clearPending);
  EXPECT_EQ(writerCalls, 1);
  presenter::Stop();
}

TEST_F(PendingWritesTest, InstallingAnotherHostCompletesTheOneItReplaces) {
  Host& first = CurrentHost();
  SetPendingWriter(WriteMark);
  {
    testsupport::ScopedHost second;
    EXPECT_EQ(writerCalls, 1);
    EXPECT_EQ(MemoryLeavingPendingWrites()[kRow1Column1], 0x20) << "written on the new host";
    EXPECT_FALSE(HoldsPendingWriter(WriteMark));
  }
  EXPECT_EQ(&CurrentHost(), &first);
  EXPECT_EQ(first.display.memory[kRow1Column1], kMark);
}

TEST_F(PendingWritesTest, ARefreshShowsTheCellsKeptBack) {
  StartPresenter();
  SetPendingWriter(WriteMark);
  Refresh();
  EXPECT_EQ(writerCalls, 1);
  EXPECT_NE(terminalBytes.find(static_cast<char>(kMark)), std::string::npos) << terminalBytes;
  presenter::Stop();
}

}  // namespace
}  // namespace platform::video
