// Times one whole update through the Qt dialog, as a person would run it: Update pressed, then
// the run's own pauses and blocks, until the outcome box comes up; and the processor time the
// process used meanwhile (every thread's), as a share of one core.
// Usage: orla-dialog-bench PORT   (run with QT_QPA_PLATFORM=offscreen against orla-sim)

#include <chrono>
#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QPushButton>

#include "app/qt/orla_dlg.h"
#include "gui_helpers.h"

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

    orla::test::SeenMessage seen;
    std::chrono::steady_clock::time_point outcome;
    std::clock_t outcomeCpu = 0;
    orla::test::NextModal box(orla::test::PressOk(seen, [&outcome, &outcomeCpu] {
        outcome = std::chrono::steady_clock::now();
        outcomeCpu = std::clock();
    }));
    const auto pressed = std::chrono::steady_clock::now();
    const std::clock_t pressedCpu = std::clock();
    qobject_cast<QPushButton*>(dialog.GetDlgItem(IDC_UPDATE))->click();
    if (!box.Wait(std::chrono::minutes(5))) return 1;
    const double seconds = std::chrono::duration<double>(outcome - pressed).count();
    const double cpu = static_cast<double>(outcomeCpu - pressedCpu) / CLOCKS_PER_SEC;
    std::printf("update to outcome box: %.3f s (%s); cpu %.2f s, %.1f %% of a core\n", seconds,
                qPrintable(seen.text), cpu, 100 * cpu / seconds);
    return seen.text.startsWith(QStringLiteral("Update success")) ? 0 : 1;
}
