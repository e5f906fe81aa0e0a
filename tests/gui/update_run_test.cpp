// Whole update runs started by a click on Update, against the simulated adapter: what the user
// sees, when the button and the port are released, and how a run ends when the dialog closes.

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <system_error>
#include <vector>

#include <QElapsedTimer>

#include "gui_helpers.h"
#include "sample_image.h"
#include "sim_dialog.h"
#include "update/checksum.h"
#include "update/firmware.h"
#include "update/hex_text.h"

namespace orla::test {
namespace {

using namespace std::chrono_literals;

const QString kBanner = "***********************    UPDATE SUCCESS    ***********************";
const QString kOpened = "Open <wireless update adapter> success\r\n";

using UpdateRunTest = SimDialogTest;

TEST_F(UpdateRunTest, SuccessIsReportedAndTheButtonAndPortComeBackOnlyAfterOk) {
    Start();
    ClickUpdate();
    EXPECT_FALSE(UpdateButton().isEnabled());

    SeenMessage seen;
    bool disabledWhileOpen = false;
    bool portHeldWhileOpen = false;
    QString logWhileOpen;
    int minimum = 0, maximum = 0, value = 0;
    NextModal box(PressOk(seen, [&] {
        disabledWhileOpen = !UpdateButton().isEnabled();
        portHeldWhileOpen = !PortFree();
        logWhileOpen = dialog->LogText();
        minimum = Progress().minimum();
        maximum = Progress().maximum();
        value = Progress().value();
    }));
    ASSERT_TRUE(box.Wait()) << dialog->LogText().toStdString();
    EXPECT_EQ(seen.caption, "HALVERN");
    EXPECT_EQ(seen.text, "Update success, Thank you, Goodbye!");
    EXPECT_TRUE(seen.okOnly);
    EXPECT_TRUE(disabledWhileOpen);
    EXPECT_TRUE(portHeldWhileOpen);
    EXPECT_TRUE(logWhileOpen.startsWith(kOpened + "<Wireless update adapter> init\r\n"));
    EXPECT_TRUE(logWhileOpen.contains("Writing data to len adapter......\r\n"));
    EXPECT_TRUE(logWhileOpen.endsWith(" \r\n" + kBanner + "\r\n"));
    // The transfer drove the bar over the image from the application's start to its end.
    const auto imageSize = static_cast<int>(FirmwareImage(kUpdateImageId).size());
    EXPECT_EQ(minimum, static_cast<int>(kApplicationOffset));
    EXPECT_EQ(maximum, imageSize);
    EXPECT_GE(value, imageSize);

    ASSERT_TRUE(WaitUntil([&] { return UpdateButton().isEnabled(); }));
    EXPECT_TRUE(dialog->LogText().endsWith(kBanner + "\r\n \r\n \r\n"));
    EXPECT_EQ(Progress().minimum(), 0);
    EXPECT_EQ(Progress().maximum(), 100);
    EXPECT_EQ(Progress().value(), 0);
    EXPECT_TRUE(PortFree());
    EXPECT_TRUE(server->GetRecords().finished);
}

TEST_F(UpdateRunTest, FailureIsReportedAndTheNextRunStartsWithAFreshLog) {
    sim::Scenario nobodyInRange;
    nobodyInRange.devices.clear();
    nobodyInRange.scanTime = 200ms;
    Start(nobodyInRange);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ClickUpdate();
        // The worker's own lines come only once the UI thread serves them.
        EXPECT_EQ(dialog->LogText(), kOpened);
        SeenMessage seen;
        NextModal box(PressOk(seen));
        ASSERT_TRUE(box.Wait());
        // The box's own text, then why, after a blank line.
        EXPECT_EQ(seen.text,
                  "Update fail,please retry again\n\nNo device named RV-KT9 answered "
                  "during the scan; is it switched on and within a few metres?");
        ASSERT_TRUE(WaitUntil([&] { return UpdateButton().isEnabled(); }));
        EXPECT_TRUE(dialog->LogText().endsWith(
            "    Device discovery success\r\n    RV-KT9 no found, please check RV-KT9\r\n"
            " \r\n \r\n"));
        EXPECT_EQ(Progress().value(), 0);
        EXPECT_TRUE(PortFree());
    }
}

TEST_F(UpdateRunTest, FailureBoxSaysWhyAndAtWhichBlockBelowItsOwnText) {
    sim::Scenario outOfRange;
    outOfRange.blockDrops = {{301}};
    Start(outOfRange);
    ClickUpdate();
    SeenMessage seen;
    NextModal box(PressOk(seen));
    ASSERT_TRUE(box.Wait());
    EXPECT_EQ(seen.text,
              "Update fail,please retry again\n\nThe accessory went out of range or was "
              "switched off at block 302 of 7428.");
    ASSERT_TRUE(WaitUntil([&] { return UpdateButton().isEnabled(); }));
    // The log pane keeps its own lines only.
    EXPECT_TRUE(dialog->LogText().endsWith("    Write date fail\r\n \r\n \r\n"));
}

// A refused control lookup lets the run go on with handle 0, and the checksum read then fails
// too: the box names the first cause, which explains the second.
TEST_F(UpdateRunTest, FailureBoxGivesTheRunsFirstCauseWhenTwoFollowEachOther) {
    sim::Scenario twoCauses;
    twoCauses.control.lookup = sim::Lookup::ErrorRsp;
    twoCauses.readStatus = 0x01;
    Start(twoCauses);
    ClickUpdate();
    SeenMessage seen;
    NextModal box(PressOk(seen));
    ASSERT_TRUE(box.Wait(60s)) << dialog->LogText().toStdString();
    EXPECT_EQ(seen.text,
              "Update fail,please retry again\n\nThe accessory refused the request (ATT error "
              "0x0A) during the control characteristic lookup.");
    ASSERT_TRUE(WaitUntil([&] { return UpdateButton().isEnabled(); }));
    EXPECT_TRUE(dialog->LogText().endsWith("    Verify error\r\n \r\n \r\n"));
}

TEST_F(UpdateRunTest, PortThatWillNotOpenIsLoggedWithNoWorkerAndNoMessage) {
    Start();
    server->Vanish();
    ClickUpdate();
    QTest::qWait(200);
    EXPECT_EQ(dialog->LogText(), "Open <wireless update adapter> fail\r\n");
    EXPECT_TRUE(UpdateButton().isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(UpdateRunTest, WorkerThatCannotStartLeavesThePortClosedAndTheButtonEnabled) {
    DialogOptions options = FastRun();
    options.startThread = [](WorkerBody) -> std::jthread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    Start({}, std::move(options));
    ClickUpdate();
    EXPECT_TRUE(UpdateButton().isEnabled());
    EXPECT_TRUE(PortFree());
    QTest::qWait(200);
    EXPECT_EQ(dialog->LogText(), kOpened);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// ---- the dialog ends while a run is in progress ----
struct MidRunClose {
    const char* name;
    bool realPauses;
    // True once the run is where the dialog is to be closed.
    bool (*reached)(const COrlaDlg&, const QProgressBar&);
    void (*close)(std::unique_ptr<COrlaDlg>&);
};

class MidRunCloseTest : public SimDialogTest, public ::testing::WithParamInterface<MidRunClose> {};

TEST_P(MidRunCloseTest, StopsTheRunPromptlyAndReleasesThePort) {
    DialogOptions options = FastRun();
    if (GetParam().realPauses) options.run.pause = {};
    Start({}, std::move(options));
    ClickUpdate();
    ASSERT_TRUE(WaitUntil([&] { return GetParam().reached(*dialog, Progress()); }));
    const QString log = dialog->LogText();

    QElapsedTimer closing;
    closing.start();
    GetParam().close(dialog);
    EXPECT_LT(closing.elapsed(), 1500);

    EXPECT_TRUE(PortFree());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(server->GetRecords().finished);
    if (dialog) {
        EXPECT_FALSE(dialog->isVisible());
        QTest::qWait(300);
        // Nothing was written after the close, not even the spacer lines that end a run.
        EXPECT_TRUE(dialog->LogText().startsWith(log));
        EXPECT_FALSE(dialog->LogText().endsWith(" \r\n \r\n"));
    }
}

bool Transferring(const COrlaDlg&, const QProgressBar& progress) {
    return progress.minimum() == static_cast<int>(kApplicationOffset) &&
           progress.value() > progress.minimum() + 100 * static_cast<int>(kBlockSize);
}
bool PausingAfterLink(const COrlaDlg& dialog, const QProgressBar&) {
    return dialog.LogText().endsWith("    Device establish request success\r\n");
}
void Reject(std::unique_ptr<COrlaDlg>& dialog) {
    dialog->reject();
}
void Destroy(std::unique_ptr<COrlaDlg>& dialog) {
    dialog.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Closes, MidRunCloseTest,
    ::testing::Values(MidRunClose{"EscDuringTheTransfer", false, Transferring, Reject},
                      MidRunClose{"EscDuringAPause", true, PausingAfterLink, Reject},
                      MidRunClose{"DestroyedDuringTheTransfer", false, Transferring, Destroy}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- a command lost on the way, or a status that comes late ----
constexpr int kBlocks = 320;

struct LostOrLate {
    const char* name;
    std::function<void(sim::Scenario&)> knob;
    bool succeeds;
    // The box's cause, after its own text; "%1" is the checksum of what the accessory holds.
    QString causeStart = {};
    QString causeEnd = {};
    // Block numbers of the data writes the adapter received, in order: 1 to `through`, block
    // `twice` delivered twice, block `refused` refused once and sent again.
    int through = kBlocks;
    int twice = 0;
    int refused = 0;
    int lost = 1;
};

void PrintTo(const LostOrLate& c, std::ostream* out) {
    *out << c.name;
}

class LostOrLateTest : public SimDialogTest, public ::testing::WithParamInterface<LostOrLate> {};

TEST_P(LostOrLateTest, EndsAsTheProcedureWantsWithEveryAnswerPairedWithItsSend) {
    const LostOrLate& c = GetParam();
    sim::Scenario scenario;
    c.knob(scenario);
    DialogOptions options = FastRun();
    // The run's bounds, a tenth as long: a status in 0.5 s, resends for 1 s.
    options.run.bounds.commandStatus.time = 500ms;
    options.run.bounds.resend = 1s;
    options.firmware = SampleImage(kBlocks * kBlockSize);
    const std::vector<std::uint8_t> image = options.firmware;
    Start(scenario, std::move(options));
    ClickUpdate();
    SeenMessage seen;
    NextModal box(PressOk(seen));
    ASSERT_TRUE(box.Wait()) << dialog->LogText().toStdString();

    const sim::Records records = server->GetRecords();
    std::vector<Block> received;
    std::vector<std::uint8_t> held;
    for (int k = 1; k <= c.through; ++k) {
        const Block block = ImageBlock(image, static_cast<std::size_t>(k - 1));
        for (int n = (k == c.twice || k == c.refused) ? 2 : 1; n > 0; --n)
            received.push_back(block);
        for (int n = k == c.twice ? 2 : 1; n > 0; --n)
            held.insert(held.end(), block.begin(), block.end());
    }
    // The value of each data write the adapter received.
    std::vector<Block> writes;
    for (const sim::CommandRecord& command : records.commands) {
        const auto& bytes = command.bytes;
        constexpr std::size_t kValue = 8;  // 01, opcode, length, connection, handle
        if (command.Opcode() == 0xFDB6 && bytes.size() == kValue + kBlockSize &&
            bytes[6] == (scenario.data.handle & 0xFF)) {
            std::copy(bytes.begin() + kValue, bytes.end(), writes.emplace_back().begin());
        }
    }
    ASSERT_EQ(writes.size(), received.size());
    const auto wrong = std::mismatch(writes.begin(), writes.end(), received.begin()).first;
    EXPECT_EQ(wrong, writes.end())
        << "data write " << wrong - writes.begin() + 1 << " carries another block";
    EXPECT_EQ(records.image, held);
    EXPECT_EQ(records.commandsLost, c.lost);
    EXPECT_EQ(records.finished, c.succeeds);
    if (c.succeeds) {
        EXPECT_EQ(seen.text, "Update success, Thank you, Goodbye!");
    } else {
        const QString crc = QString::fromStdString(HexWord(Crc16Arc(0, held)));
        EXPECT_TRUE(
            seen.text.startsWith("Update fail,please retry again\n\n" + c.causeStart.arg(crc)))
            << seen.text.toStdString();
        EXPECT_TRUE(seen.text.endsWith(c.causeEnd)) << seen.text.toStdString();
    }
    ASSERT_TRUE(WaitUntil([&] { return UpdateButton().isEnabled(); }));
}

// Block 100 is GATT_WriteNoRsp 101, after the begin command. A late status delivers its block
// twice (a block carries no offset), and the checksum then tells that run from a good one.
INSTANTIATE_TEST_SUITE_P(ResendWindow, LostOrLateTest,
                         ::testing::Values(LostOrLate{"LostBlock",
                                                      [](auto& s) {
                                                          s.lostCommands = {{0xFDB6, 101}};
                                                      },
                                                      true},
                                           LostOrLate{"LostBeginCommand",
                                                      [](auto& s) {
                                                          s.lostCommands = {{0xFDB6, 1}};
                                                      },
                                                      true},
                                           LostOrLate{"LostChecksumRead",
                                                      [](auto& s) {
                                                          s.lostCommands = {{0xFD8A, 1}};
                                                      },
                                                      true},
                                           // 0.6 s late: past its wait, within the resends. The
                                           // busy refusal is of data write 250, block 249.
                                           LostOrLate{"LateStatusThenABusyBlock",
                                                      [](auto& s) {
                                                          s.lateEvents = {{{0xFDB6, 101}, 600ms}};
                                                          s.refusedBlocks = {{250, 0x13}};
                                                      },
                                                      false, "The accessory computed %1, expected ",
                                                      " during the verify.", kBlocks, 100, 249, 0},
                                           LostOrLate{
                                               "StatusLaterThanTheResendWindow",
                                               [](auto& s) {
                                                   s.lateEvents = {{{0xFDB6, 101}, 1100ms}};
                                               },
                                               false, "No answer, sent 2 times over ",
                                               " at block 100 of " + QString::number(kBlocks) + ".",
                                               100, 100, 0, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- no adapter at start-up ----
TEST(StartUp, WithNoAdapterNamesEachPortTriedNeverShowsTheDialogAndLeavesNoPortOpen) {
    sim::Scenario silentAdapter;
    silentAdapter.silentFromCommand = 1;
    sim::PtyServer silent(silentAdapter);
    ASSERT_TRUE(silent.Start());
    // A terminal program holds the other adapter's port.
    sim::PtyServer held;
    ASSERT_TRUE(held.Start());
    SerialLink holder;
    holder.SetDevicePath(held.SlavePath());
    ASSERT_TRUE(holder.OpenPort(ProbeProfile));
    DialogOptions options;
    options.ports = {held.SlavePath(), "/dev/orla-no-such-port", silent.SlavePath()};
    COrlaDlg dialog(std::move(options));

    SeenMessage seen;
    bool dialogShown = true;
    NextModal box(PressOk(seen, [&] { dialogShown = dialog.isVisible(); }));
    EXPECT_FALSE(dialog.OnInitDialog());
    ASSERT_TRUE(box.Wait(0ms));
    EXPECT_EQ(seen.caption, "HALVERN");
    EXPECT_EQ(seen.text, "No <wireless update adapter> found, Application halt\n\n" +
                             QString::fromStdString(held.SlavePath()) +
                             " is in use by another program\n"
                             "/dev/orla-no-such-port does not exist\n" +
                             QString::fromStdString(silent.SlavePath()) + " did not answer");
    EXPECT_TRUE(seen.okOnly);
    EXPECT_FALSE(dialogShown);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.LogText(), "");

    SerialLink other;
    other.SetDevicePath(silent.SlavePath());
    EXPECT_TRUE(other.OpenPort(ProbeProfile));
}

}  // namespace
}  // namespace orla::test
