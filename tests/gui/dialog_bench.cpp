// Times one whole update through the Qt dialog, as a person would run it: Update pressed, then
// the run's own pauses and blocks, until the outcome box comes up; and the processor time the
// process used meanwhile (every thread's), as a share of one core.
// Usage: orla-dialog-bench PORT   (run with QT_QPA_PLATFORM=offscreen against orla-sim)

#include <chrono>
#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/qt/orla_dlg.h"

namespace {

// Longer than any update against the simulator.
constexpr auto kGiveUpAfter = std::chrono::minutes(5);

// Catches the outcome box as it is shown and presses OK, without polling: a harness that looked
// for it every few milliseconds would cost more processor time than the dialog it measures.
class OutcomeBox : public QObject {
  public:
    explicit OutcomeBox(QEventLoop& waiting) : loop(waiting) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box == nullptr || event->type() != QEvent::Show || shown) return false;
        shown = true;
        at = std::chrono::steady_clock::now();
        cpuAt = std::clock();
        text = box->text();
        // Once the box's own loop has ended, so is the bench's.
        QTimer::singleShot(0, box, [this, box] {
            box->accept();
            loop.quit();
        });
        return false;
    }

    QEventLoop& loop;
    bool shown = false;
    std::chrono::steady_clock::time_point at;
    std::clock_t cpuAt = 0;
    QString text;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: orla-dialog-bench PORT\n");
        return 64;
    }
    DialogOptions options;
    options.ports = {argv[1]};
    COrlaDlg dialog(std::move(options));
    if (!dialog.OnInitDialog()) return 1;
    dialog.show();

    QEventLoop loop;
    OutcomeBox outcome(loop);
    app.installEventFilter(&outcome);
    QTimer::singleShot(kGiveUpAfter, &loop, &QEventLoop::quit);
    const auto pressed = std::chrono::steady_clock::now();
    const std::clock_t pressedCpu = std::clock();
    qobject_cast<QPushButton*>(dialog.GetDlgItem(IDC_UPDATE))->click();
    loop.exec();
    if (!outcome.shown) return 1;
    const double seconds = std::chrono::duration<double>(outcome.at - pressed).count();
    const double cpu = static_cast<double>(outcome.cpuAt - pressedCpu) / CLOCKS_PER_SEC;
    std::printf("update to outcome box: %.3f s (%s); cpu %.2f s, %.1f %% of a core\n", seconds,
                qPrintable(outcome.text), cpu, 100 * cpu / seconds);
    return outcome.text.startsWith(QStringLiteral("Update success")) ? 0 : 1;
}
