/*
 * Puts a face on an UpdateSession: the constructor lays out the controls, OnInitDialog looks for
 * the adapter and sets up the link, and OnUpdate starts a run. The worker reports through the view
 * methods, and OnUiThread carries those that touch controls over to the UI thread. Since the
 * worker can be blocked on such a call, StopWorker keeps serving events until the worker is
 * joined.
 */
#include "app/qt/orla_dlg.h"

#include <algorithm>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include "app/homepage.h"
#include "app/qt/about_dlg.h"
#include "app/qt/about_item.h"
#include "app/qt/app_icon.h"
#include "app/qt/dialog_units.h"
#include "app/qt/static_text.h"

namespace {

const char* const kControlId = "controlId";

void SetControlId(QWidget& control, int id) {
    control.setProperty(kControlId, id);
}

}  // namespace

COrlaDlg::COrlaDlg(DialogOptions dialogOptions)
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      session(std::move(dialogOptions)) {
    setFont(TemplateFont());
    // The units come from the dialog's font, so the font is set first.
    const DialogUnits units(font());
    setWindowTitle(QString::fromUtf8(session.Title()));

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
    // Comes after setReadOnly, which sets these flags itself and would drop the keyboard
    // selection.
    logEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    logEdit->setFocusPolicy(Qt::StrongFocus);
    logEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logEdit->setTabChangesFocus(true);
    SetControlId(*logEdit, IDC_LOG);

    QLabel* link = AddStaticText(*this, QUrl(QString::fromUtf8(HomepageUrl)).host(),
                                 units.Map(91, 204, 135, 8));
    SetControlId(*link, IDC_LINK);
    AddStaticText(*this, QString::fromUtf8(kLinkCaption), units.Map(7, 204, 81, 8));

    setFixedSize(units.Map(328, 219));
    updateButton->setFocus();
}

// Stopped while the controls still exist. Left to the jthread's own destructor, the join would
// serve no events, and a worker blocked on a call to this thread would never end.
COrlaDlg::~COrlaDlg() {
    StopWorker();
}

bool COrlaDlg::OnInitDialog() {
    AddAboutItem(*this, QString::fromUtf8(kAboutItem), [this] { OnAbout(); });
    setWindowIcon(AppIcon());
    const bool found = session.FindAdapter();
    if (!found) ShowMessage(session.NoAdapterMessage());
    homeLink.Attach(qobject_cast<QLabel*>(GetDlgItem(IDC_LINK)));
    homeLink.SetAddress(QString::fromUtf8(HomepageUrl));
    return found;
}

QWidget* COrlaDlg::GetDlgItem(int id) const {
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A control that was given no id reads as 0, which is none of the IDC_ values.
        if (control->property(kControlId).toInt() == id) return control;
    }
    return nullptr;
}

template <typename Call>
void COrlaDlg::OnUiThread(Call call, Wait wait) {
    // A blocking queued call to one's own thread would deadlock, and Start calls the view from the
    // UI thread too.
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    // Queued calls and the ones the worker waits for reach the UI thread in the order made.
    QMetaObject::invokeMethod(
        this,
        [this, call = std::move(call)] {
            if (!closing) call();
        },
        wait == Wait::UntilDone ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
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
    OnUiThread(
        [this, low, high] {
            // Taken before setRange, which resets the bar when its value falls outside the new
            // range: 80 with a new range of 0 to 50 becomes 50.
            const int position = progressBar->value();
            progressBar->setRange(low, high);
            progressBar->setValue(
                std::clamp(position, progressBar->minimum(), progressBar->maximum()));
        },
        Wait::No);
}

void COrlaDlg::SetProgressPos(int position) {
    OnUiThread(
        [this, position] {
            progressBar->setValue(
                std::clamp(position, progressBar->minimum(), progressBar->maximum()));
        },
        Wait::No);
}

void COrlaDlg::ShowMessage(const std::string& text) {
    // The text is put together on the calling thread, so the session's lock is released again
    // before the box opens.
    OnUiThread([this, message = QString::fromUtf8(session.MessageText(text))] {
        QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kMessageCaption), message,
                        QMessageBox::Ok, this);
        box.exec();
    });
}

void COrlaDlg::EnableUpdateButton(bool enable) {
    OnUiThread([this, enable] { updateButton->setEnabled(enable); });
}

// Stays on the calling thread: NoteFailure takes a lock and touches no control.
void COrlaDlg::ExplainFailure(const orla::FailureCause& cause) {
    session.NoteFailure(cause);
}

void COrlaDlg::OnUpdate() {
    logText.clear();
    // The callback runs on the worker and only queues: the UI thread joins the worker in
    // WorkerEnded, and with a blocking call each would wait for the other. It bypasses OnUiThread
    // because closing would drop it there, and Stop would then loop without end.
    session.Start(*this, [this](std::thread::id ended) {
        QMetaObject::invokeMethod(
            this, [this, ended] { session.WorkerEnded(ended); }, Qt::QueuedConnection);
    });
}

void COrlaDlg::StopWorker() {
    if (!session.Running()) return;
    // Set before the wait, so that a box the worker still asks for does not open and hold up the
    // closing.
    closing = true;
    session.Stop([] {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                        QEventLoop::ExcludeUserInputEvents);
    });
}

// accept, reject and the close box all come through here.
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
