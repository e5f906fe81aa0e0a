// Renders the dialog as a user sees it, for looking at without a display: idle, during a
// transfer, at the success message, at a failure's message, the no-adapter message and the About
// box, each as a PNG in the given folder.
// Usage: orla-screenshots OUTPUT_DIR   (run with QT_QPA_PLATFORM=offscreen)

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include "app/qt/about_dlg.h"
#include "app/qt/orla_dlg.h"
#include "gui_helpers.h"
#include "sim/pty_server.h"

namespace {

constexpr int kTitleHeight = 24;
constexpr double kTransferShown = 0.4;
// The accessory goes out of range once this block is in.
constexpr int kLastBlockIn = 301;

// The offscreen platform draws no window frame: a plain strip with the title stands in for it.
QImage Framed(QWidget& window) {
    const QPixmap client = window.grab();
    QImage image(client.width(), client.height() + kTitleHeight, QImage::Format_RGB32);
    image.fill(QColor(0xDD, 0xDD, 0xDD));
    QPainter painter(&image);
    painter.setFont(window.font());
    painter.drawText(QRect(8, 0, client.width() - 8, kTitleHeight), Qt::AlignVCenter,
                     window.windowTitle());
    painter.drawPixmap(0, kTitleHeight, client);
    return image;
}

// The message box over the middle of its dialog, as it pops up.
QImage WithBox(QWidget& dialog, QWidget& box) {
    QImage image = Framed(dialog);
    const QImage boxImage = Framed(box);
    QPainter painter(&image);
    painter.drawImage((image.width() - boxImage.width()) / 2,
                      (image.height() - boxImage.height()) / 2, boxImage);
    painter.setPen(Qt::black);
    painter.drawRect((image.width() - boxImage.width()) / 2,
                     (image.height() - boxImage.height()) / 2, boxImage.width() - 1,
                     boxImage.height() - 1);
    return image;
}

bool Save(const QImage& image, const QString& dir, const char* name) {
    const QString path = dir + QLatin1Char('/') + QLatin1String(name);
    if (!image.save(path)) {
        std::fprintf(stderr, "orla-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: orla-screenshots OUTPUT_DIR\n");
        return 64;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);

    orla::sim::PtyServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "orla-screenshots: no pseudo-terminal for the simulator\n");
        return 1;
    }
    DialogOptions options;
    options.ports = {server.SlavePath()};
    options.run.pause = [](double) { return true; };
    COrlaDlg dialog(std::move(options));
    if (!dialog.OnInitDialog()) return 1;
    dialog.show();
    orla::test::WaitUntil([&] { return dialog.isVisible(); });
    bool saved = Save(Framed(dialog), dir, "dialog-idle.png");

    auto& progress = *qobject_cast<QProgressBar*>(dialog.GetDlgItem(IDC_PROGRESS));
    qobject_cast<QPushButton*>(dialog.GetDlgItem(IDC_UPDATE))->click();
    orla::test::WaitUntil([&] {
        return progress.minimum() > 0 &&
               progress.value() - progress.minimum() >
                   kTransferShown * (progress.maximum() - progress.minimum());
    });
    saved = Save(Framed(dialog), dir, "dialog-transfer.png") && saved;

    orla::test::NextModal success([&](QWidget& box) {
        saved = Save(WithBox(dialog, box), dir, "dialog-success.png") && saved;
        box.close();
    });
    success.Wait();

    orla::sim::Scenario outOfRange;
    outOfRange.blockDrops = {{kLastBlockIn}};
    orla::sim::PtyServer failing(outOfRange);
    DialogOptions failingOptions;
    failingOptions.ports = {failing.Start() ? failing.SlavePath() : std::string()};
    failingOptions.run.pause = [](double) { return true; };
    COrlaDlg failingDialog(std::move(failingOptions));
    if (failingDialog.OnInitDialog()) {
        failingDialog.show();
        orla::test::WaitUntil([&] { return failingDialog.isVisible(); });
        qobject_cast<QPushButton*>(failingDialog.GetDlgItem(IDC_UPDATE))->click();
        orla::test::NextModal failure([&](QWidget& box) {
            saved = Save(WithBox(failingDialog, box), dir, "dialog-failure.png") && saved;
            box.close();
        });
        failure.Wait();
        failingDialog.hide();
    }

    // No adapter: one port held by another program, one that never answers.
    orla::sim::PtyServer held;
    orla::sim::Scenario silentAdapter;
    silentAdapter.silentFromCommand = 1;
    orla::sim::PtyServer silent(silentAdapter);
    orla::SerialLink holder;
    if (held.Start() && silent.Start()) {
        holder.SetDevicePath(held.SlavePath());
        holder.OpenPort(orla::ProbeProfile);
        DialogOptions noneOptions;
        noneOptions.ports = {held.SlavePath(), silent.SlavePath()};
        COrlaDlg noAdapter(std::move(noneOptions));
        orla::test::NextModal box([&](QWidget& shown) {
            saved = Save(Framed(shown), dir, "no-adapter.png") && saved;
            shown.close();
        });
        noAdapter.OnInitDialog();
        box.Wait(std::chrono::milliseconds(0));
    }

    CAboutDlg about(&dialog);
    about.show();
    orla::test::WaitUntil([&] { return about.isVisible(); });
    saved = Save(Framed(about), dir, "about.png") && saved;
    return saved ? 0 : 1;
}
