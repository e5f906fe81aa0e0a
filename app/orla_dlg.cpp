#include "app/orla_dlg.h"

#include <algorithm>
#include <system_error>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include "app/about_dlg.h"
#include "app/about_item.h"
#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "app/homepage.h"
#include "app/static_text.h"
#include "update/adapter_search.h"
#include "update/update_run.h"

namespace {

const char* const kControlId = "controlId";
const char kMessageCaption[] = "HALVERN";

void SetControlId(QWidget& control, int id) {
    control.setProperty(kControlId, id);
}

}  // namespace

COrlaDlg::COrlaDlg(DialogOptions dialogOptions)
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      options(std::move(dialogOptions)) {
    setFont(TemplateFont());
    const DialogUnits units(font());
    setWindowTitle(QStringLiteral("Wireless update for RV-KT9 HALVERN VER 1.1"));

    // Created in template order, which is also the tab order.
    updateButton = new QPushButton(QStringLiteral("Update"), this);
    updateButton->setGeometry(units.Map(271, 188, 50, 14));
    SetControlId(*updateButton, IDC_UPDATE);
    connect(updateButton, &QPushButton::clicked, this, &COrlaDlg::OnUpdate);

    progressBar = new QProgressBar(this);
    progressBar->setGeometry(units.Map(7, 190, 248, 9));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    SetControlId(*progressBar, IDC_PROGRESS);

    logEdit = new QPlainTextEdit(this);
    logEdit->setGeometry(units.Map(7, 7, 314, 167));
    logEdit->setReadOnly(true);
    logEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    logEdit->setFocusPolicy(Qt::StrongFocus);
    logEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logEdit->setTabChangesFocus(true);
    SetControlId(*logEdit, IDC_LOG);

    QLabel* link = AddStaticText(*this, QUrl(QString::fromUtf8(HomepageUrl)).host(),
                                 units.Map(91, 204, 135, 8));
    SetControlId(*link, IDC_LINK);
    AddStaticText(*this, QStringLiteral("Lastest version URL:"), units.Map(7, 204, 81, 8));

    setFixedSize(units.Map(328, 219));
    updateButton->setFocus();
}

COrlaDlg::~COrlaDlg() {
    StopWorker();
}

bool COrlaDlg::OnInitDialog() {
    AddAboutItem(*this, QStringLiteral("关于 Orla(&A)..."), [this] { OnAbout(); });
    setWindowIcon(AppIcon());
    serialLink = std::make_unique<orla::SerialLink>();
    // A port that exists but would not open is named, with the fix, for whoever reads stderr.
    const auto report = [](const std::string& path, orla::OpenError error, int code) {
        if (error == orla::OpenError::NotFound) return;
        qWarning("orla: %s", orla::DescribeOpenFailure(path, error, code).c_str());
    };
    const bool found =
        orla::FindAdapterPort(*serialLink, options.ports, report, options.probeBounds) != 0;
    if (!found) ShowMessage("No <wireless update adapter> found, Application halt");
    homeLink.Attach(qobject_cast<QLabel*>(GetDlgItem(IDC_LINK)));
    homeLink.SetAddress(QString::fromUtf8(HomepageUrl));
    return found;
}

QWidget* COrlaDlg::GetDlgItem(int id) const {
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->property(kControlId).toInt() == id) return control;
    }
    return nullptr;
}

template <typename Call>
void COrlaDlg::OnUiThread(Call call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, &call] {
            if (!closing) call();
        },
        Qt::BlockingQueuedConnection);
}

void COrlaDlg::AppendLog(const std::string& text) {
    OnUiThread([this, line = QString::fromUtf8(text)] {
        logText += line + QStringLiteral("\r\n");
        // Replacing the whole text leaves the pane at its top, wherever it was scrolled.
        logEdit->setPlainText(
            QString(logText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    });
}

// QProgressBar drops a position outside its range; the bar the run was written for clamps it,
// so that the last block, which ends past the image, still fills the bar.
void COrlaDlg::SetProgressRange(int low, int high) {
    OnUiThread([this, low, high] {
        const int position = progressBar->value();
        progressBar->setRange(low, high);
        progressBar->setValue(std::clamp(position, progressBar->minimum(), progressBar->maximum()));
    });
}

void COrlaDlg::SetProgressPos(int position) {
    OnUiThread([this, position] {
        progressBar->setValue(std::clamp(position, progressBar->minimum(), progressBar->maximum()));
    });
}

void COrlaDlg::ShowMessage(const std::string& text) {
    OnUiThread([this, message = QString::fromUtf8(text)] {
        QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kMessageCaption), message,
                        QMessageBox::Ok, this);
        box.exec();
    });
}

void COrlaDlg::EnableUpdateButton(bool enable) {
    OnUiThread([this, enable] { updateButton->setEnabled(enable); });
}

void COrlaDlg::OnUpdate() {
    logText.clear();
    if (!orla::OpenForUpdate(*serialLink, *this)) return;
    // Disabled before the worker starts, so that the worker's final enable always comes after.
    EnableUpdateButton(false);
    WorkerBody body = [this](std::stop_token stop) {
        orla::UpdateWorker(
            *serialLink, [this] { serialLink->ClosePort(); }, *this, updateState, options.run,
            stop);
        QMetaObject::invokeMethod(
            this, [this, id = std::this_thread::get_id()] { OnWorkerFinished(id); },
            Qt::QueuedConnection);
    };
    try {
        worker = options.startThread(std::move(body));
    } catch (const std::system_error&) {
        // With no worker to end the run, the port and the button are released here.
        serialLink->ClosePort();
        EnableUpdateButton(true);
    }
}

void COrlaDlg::OnWorkerFinished(std::thread::id finished) {
    // The end of an earlier run can be announced after the next one has started.
    if (worker.get_id() == finished) worker.join();
}

void COrlaDlg::StopWorker() {
    if (!worker.joinable()) return;
    closing = true;
    worker.request_stop();
    // The worker may be waiting on a call into this thread: keep serving calls until it ends.
    while (worker.joinable()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                        QEventLoop::ExcludeUserInputEvents);
    }
}

void COrlaDlg::done(int result) {
    StopWorker();
    QDialog::done(result);
}

void COrlaDlg::keyPressEvent(QKeyEvent* event) {
    // Enter that no button takes ends the dialog, as OK would.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void COrlaDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}
