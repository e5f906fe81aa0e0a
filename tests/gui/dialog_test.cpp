// The main dialog on its own: its template, its keys, the About item and the five operations
// through which a run reports.

#include <fstream>
#include <string>
#include <thread>

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "app/qt/about_dlg.h"
#include "app/qt/orla_app.h"
#include "gui_helpers.h"
#include "sim_dialog.h"
#include "update/firmware.h"
#include "update/intel_hex.h"

namespace orla::test {
namespace {

using MainDialogTest = SimDialogTest;

// The cast yields null for any other kind of widget, so IDC_LOG must name a QPlainTextEdit. A
// const dialog still hands out a mutable pane, which the tests below focus and scroll.
QPlainTextEdit& LogPane(const COrlaDlg& dialog) {
    return *qobject_cast<QPlainTextEdit*>(dialog.GetDlgItem(IDC_LOG));
}

// ---- the template: caption, texts, frame, layout ----
TEST_F(MainDialogTest, ShowsTheTemplateInAFixedFrameWithoutMinimiseOrMaximise) {
    Start();
    EXPECT_EQ(dialog->windowTitle(), "Wireless update for RV-KT9 HALVERN VER 1.1");
    EXPECT_EQ(UpdateButton().text(), "Update");
    EXPECT_TRUE(LogPane(*dialog).isReadOnly());
    EXPECT_EQ(LogPane(*dialog).toPlainText(), "");
    EXPECT_EQ(Progress().minimum(), 0);
    EXPECT_EQ(Progress().maximum(), 100);
    EXPECT_EQ(Progress().value(), 0);
    QStringList labels;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains("Lastest version URL:"));

    // Equal minimum and maximum sizes leave no other size to resize to, which is how the fixed
    // frame is checked.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);

    // Every control lies inside the dialog and none covers another.
    const QList<QWidget*> controls = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Only direct children are counted: geometry() is relative to the parent, so it compares only
    // between siblings, and the log pane's inner viewport would otherwise count as covering
    // something.
    ASSERT_EQ(controls.size(), 5);
    for (const QWidget* control : controls) {
        EXPECT_TRUE(dialog->rect().contains(control->geometry()))
            << control->metaObject()->className();
        for (const QWidget* other : controls) {
            // A control always intersects itself, so that pair is skipped.
            if (other != control) {
                EXPECT_FALSE(control->geometry().intersects(other->geometry()));
            }
        }
    }
}

TEST_F(MainDialogTest, StartsOnUpdateAndTabsOnlyBetweenUpdateAndTheLog) {
    Start();
    QApplication::setActiveWindow(dialog.get());
    // Qt reports no focus widget until a window of the application is active, and the key clicks
    // below need one to go to.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    EXPECT_EQ(QApplication::focusWidget(), &UpdateButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), &LogPane(*dialog));
    // An editable text pane may take Tab as a character to insert. This second Tab shows that the
    // log passes it on and that the chain closes after two stops.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), &UpdateButton());
}

// ---- keys that end the dialog ----
struct EndingKey {
    // Becomes the suffix of the generated test name, so it must be unique among the rows and hold
    // only letters, digits or underscores.
    const char* name;
    Qt::Key key;
    int result;
};

class MainDialogKeyTest : public SimDialogTest, public ::testing::WithParamInterface<EndingKey> {};

TEST_P(MainDialogKeyTest, EndsTheDialogFromTheLogPane) {
    Start();
    // The log gets the key first, being a text widget with keys of its own, so this shows that it
    // does not swallow the ones that end the dialog.
    LogPane(*dialog).setFocus();
    QTest::keyClick(&LogPane(*dialog), GetParam().key);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), GetParam().result);
}

// Qt tells the main Return key from the keypad's Enter, so each has its own row.
INSTANTIATE_TEST_SUITE_P(Keys, MainDialogKeyTest,
                         ::testing::Values(EndingKey{"Return", Qt::Key_Return, QDialog::Accepted},
                                           EndingKey{"Enter", Qt::Key_Enter, QDialog::Accepted},
                                           EndingKey{"Escape", Qt::Key_Escape, QDialog::Rejected}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- the About item ----
TEST_F(MainDialogTest, AboutItemFollowsASeparatorAndOpensTheAboutBoxOnF1) {
    Start();
    const QList<QAction*> actions = dialog->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[1]->text(), "关于 Orla(&A)...");
    // Under this policy Qt builds the context menu from actions(), so the order checked above is
    // the order the user sees.
    EXPECT_EQ(dialog->contextMenuPolicy(), Qt::ActionsContextMenu);

    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QString caption;
    QStringList texts;
    // Set up before F1 is pressed: a modal box can hold the key click until it is closed, and this
    // callback is what closes it.
    NextModal about([&](QWidget& modal) {
        caption = modal.windowTitle();
        for (const QLabel* label : modal.findChildren<QLabel*>())
            texts << label->text();
        for (QPushButton* button : modal.findChildren<QPushButton*>()) {
            texts << button->text();
            button->click();
        }
    });
    QTest::keyClick(dialog.get(), Qt::Key_F1);
    ASSERT_TRUE(about.Wait());
    EXPECT_EQ(caption, "关于 Orla");
    EXPECT_TRUE(texts.contains("RV-KT9 Update Application Ver1.0.0,.1"));
    EXPECT_TRUE(texts.contains("确定"));
    // Closing the About box returns to the main dialog.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// ---- the reporting operations ----
TEST_F(MainDialogTest, AppendLogEndsEachTextWithCrLfAndNeverScrolls) {
    Start();
    dialog->AppendLog("abc");
    EXPECT_EQ(dialog->LogText(), "abc\r\n");
    dialog->AppendLog("");
    EXPECT_EQ(dialog->LogText(), "abc\r\n\r\n");
    // The pane's document separates lines with a bare \n, while LogText gives \r\n: the same two
    // appends read differently through each.
    EXPECT_EQ(LogPane(*dialog).toPlainText(), "abc\n\n");

    // UTF-8 in, and a byte that is not UTF-8 shows as U+FFFD.
    dialog->AppendLog("名称 RV-KT9 \xFF");
    EXPECT_TRUE(dialog->LogText().endsWith(QString::fromUtf8("名称 RV-KT9 \uFFFD\r\n")));

    // Enough lines to overflow the pane; with nothing to scroll, a position of 0 would prove
    // nothing.
    for (int line = 0; line < 200; ++line)
        dialog->AppendLog("line " + std::to_string(line));
    QScrollBar& scroll = *LogPane(*dialog).verticalScrollBar();
    EXPECT_EQ(scroll.value(), 0);
    scroll.setValue(scroll.maximum());
    dialog->AppendLog("one more");
    // Even from the very bottom an append puts the view back at the top, so a reader's scroll
    // position does not survive the next line.
    EXPECT_EQ(scroll.value(), 0);
    EXPECT_TRUE(dialog->LogText().endsWith("line 199\r\none more\r\n"));
}

TEST_F(MainDialogTest, ProgressFollowsRangeAndPositionClampedAndEmptiesAgain) {
    Start();
    dialog->SetProgressRange(0x2800, 129073);
    dialog->SetProgressPos(0x2800 + 16 * 100);
    EXPECT_EQ(Progress().minimum(), 0x2800);
    EXPECT_EQ(Progress().maximum(), 129073);
    EXPECT_EQ(Progress().value(), 0x2800 + 16 * 100);
    // The last block ends past the image: the bar is full, not left a block short.
    dialog->SetProgressPos(129088);
    // Counting in 16s from 0x2800 (10240), step 7427 reaches 129072, one short of the end, and
    // step 7428 reaches 129088, 15 past it.
    EXPECT_EQ(Progress().value(), 129073);

    dialog->SetProgressRange(0, 100);
    // The old position, 129073, is clamped to the new maximum, so the bar stays full until the
    // position is set to 0 as well.
    EXPECT_EQ(Progress().value(), 100);
    dialog->SetProgressPos(0);
    EXPECT_EQ(Progress().minimum(), 0);
    EXPECT_EQ(Progress().maximum(), 100);
    EXPECT_EQ(Progress().value(), 0);
}

TEST_F(MainDialogTest, ShowMessageHoldsTheCallingThreadUntilOk) {
    Start();
    // Written by the worker and read on this thread, hence atomic.
    std::atomic<bool> returned = false;
    bool heldWhileOpen = false;
    SeenMessage seen;
    NextModal box(PressOk(seen, [&] { heldWhileOpen = !returned; }));
    std::thread worker([&] {
        dialog->ShowMessage("Update fail,please retry again");
        returned = true;
    });
    ASSERT_TRUE(box.Wait());
    // Waits while still handling events. Joining first would block the thread that serves the box
    // while the worker may still need it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_EQ(seen.caption, "HALVERN");
    EXPECT_EQ(seen.text, "Update fail,please retry again");
    EXPECT_TRUE(seen.okOnly);
    EXPECT_TRUE(seen.noIcon);
}

// ---- a firmware file of the user's own ----
TEST_F(MainDialogTest, TheTitleNamesTheFirmwareFileTheRunsSend) {
    const std::string path = ::testing::TempDir() + "orla-dialog-v136.hex";
    // Keeps the built-in image's bytes below the application offset and replaces everything after
    // them with a three-byte application.
    const auto resident = FirmwareImage(kUpdateImageId).first(kApplicationOffset);
    std::vector<std::uint8_t> image(resident.begin(), resident.end());
    image.insert(image.end(), {0x02, 0x28, 0x8E});
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(path, std::ios::binary) << orla::WriteIntelHex(image);
    DialogOptions options = FastRun();
    // Must come before the options are moved into Start, which needs the loaded firmware in them.
    ASSERT_EQ(LoadDialogFirmware(path, options), "");
    Start({}, std::move(options));
    EXPECT_EQ(dialog->windowTitle(),
              "Wireless update for RV-KT9 HALVERN VER 1.1 - orla-dialog-v136.hex");

    SeenMessage seen;
    NextModal box(PressOk(seen));
    ClickUpdate();
    ASSERT_TRUE(box.Wait());
    EXPECT_EQ(seen.text, "Update success, Thank you, Goodbye!");
    // One block: the application's three bytes, then the fill.
    std::vector<std::uint8_t> sent(image.begin() + kApplicationOffset, image.end());
    // resize would also cut a longer application, so this expectation holds only while the
    // application fits in one block.
    sent.resize(kBlockSize, kFillByte);
    EXPECT_EQ(server->GetRecords().image, sent);
}

TEST(DialogStart, ARefusedFirmwareFileEndsWith64AfterItsBoxAndNeverReachesTheAdapter) {
    const std::string path = ::testing::TempDir() + "orla-dialog-cut.hex";
    // One Intel HEX record: 03 data bytes, address 0000, type 00, data 02 28 00, checksum 52. The
    // bytes before the checksum add up to 0x2D, whose two's complement is 0xD3, so 0x52 is
    // refused.
    std::ofstream(path, std::ios::binary) << ":0300000002280052\r\n";
    sim::PtyServer adapter;
    ASSERT_TRUE(adapter.Start());
    SeenMessage seen;
    NextModal box(PressOk(seen));
    EXPECT_EQ(COrlaApp::Run({"--port", adapter.SlavePath(), "--firmware", path}), 64);
    // Run occupies this thread until it returns, so the box is answered during that call and only
    // confirmed here.
    ASSERT_TRUE(box.Wait(std::chrono::seconds(5)));
    EXPECT_EQ(seen.caption, "HALVERN");
    EXPECT_EQ(seen.text, QString::fromStdString("The firmware " + path +
                                                ", line 1: checksum 0x52, but the record's bytes "
                                                "call for 0xD3"));
    EXPECT_TRUE(seen.okOnly);
    // The adapter was started and its path given to Run, so an empty record means that no command
    // was sent, not that there was nowhere to send it.
    EXPECT_TRUE(adapter.GetRecords().commands.empty());
}

TEST(AboutBox, ShowsTheIconTextsAndOkInAFixedFrame) {
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "关于 Orla");
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    int icons = 0;
    for (const QLabel* label : about.findChildren<QLabel*>()) {
        // A label that shows text has a null pixmap, so this counts just the labels that hold a
        // picture.
        if (!label->pixmap().isNull()) ++icons;
    }
    EXPECT_EQ(icons, 1);
    const QList<QPushButton*> buttons = about.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "确定");
    EXPECT_TRUE(buttons[0]->isDefault());
}

}  // namespace
}  // namespace orla::test
