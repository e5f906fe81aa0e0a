// Helpers for driving the dialog in tests: handling its modal windows from inside their own
// modal loops, and reading its controls by id.
#pragma once

#include <chrono>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

namespace orla::test {

// Serves events until `done` holds or the time is up; true when it holds. Unlike QTest::qWaitFor
// it never sleeps between events, so a worker's calls into the UI thread are answered at once.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds within = std::chrono::seconds(60)) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(within, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Hands the next modal window to `handle`, which must close it. The window is found from inside
// its own modal loop, the only place where it can be seen while it blocks its caller.
class NextModal {
  public:
    explicit NextModal(std::function<void(QWidget&)> handle) {
        QObject::connect(&poll, &QTimer::timeout, [this, handle = std::move(handle)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            poll.stop();
            handle(*modal);
            handled = true;
        });
        poll.start(5);
    }
    // False when no modal window came within the time.
    bool Wait(std::chrono::milliseconds within = std::chrono::seconds(60)) {
        return WaitUntil([this] { return handled; }, within);
    }

  private:
    QTimer poll;
    bool handled = false;
};

struct SeenMessage {
    QString caption;
    QString text;
    bool okOnly = false;
    bool noIcon = false;
};

// Notes what the message box says, lets `whileOpen` look around while it is up, presses OK.
inline std::function<void(QWidget&)> PressOk(SeenMessage& seen,
                                             std::function<void()> whileOpen = {}) {
    return [&seen, whileOpen = std::move(whileOpen)](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        if (box == nullptr) {
            modal.close();
            return;
        }
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.okOnly = box->standardButtons() == QMessageBox::Ok;
        seen.noIcon = box->icon() == QMessageBox::NoIcon;
        if (whileOpen) whileOpen();
        box->button(QMessageBox::Ok)->click();
    };
}

}  // namespace orla::test
