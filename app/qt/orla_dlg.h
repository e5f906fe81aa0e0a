// The main dialog: the log pane, the progress bar, the Update button and the home-page link.
// It searches for the adapter before it is shown and runs each update on a worker thread, which
// reports back through the UpdateView operations, each handled on the UI thread.
#pragma once

#include <string>
#include <thread>

#include <QDialog>
#include <QString>

#include "app/dialog_options.h"
#include "app/qt/hyperlink.h"
#include "app/texts.h"
#include "app/update_session.h"
#include "update/update_view.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class COrlaDlg : public QDialog, public orla::UpdateView {
    Q_OBJECT

  public:
    explicit COrlaDlg(DialogOptions dialogOptions);
    ~COrlaDlg() override;

    // Searches for the adapter; the dialog is to be shown only when this returns true. When no
    // port answers, the user has been told so before it returns false.
    bool OnInitDialog();
    // The control with this id, or null.
    QWidget* GetDlgItem(int id) const;
    // The log as the run wrote it, each line ended by CR LF.
    const QString& LogText() const { return logText; }

    // Safe to call from the worker thread: each returns once the UI thread has handled it, but
    // for the progress bar's, which are queued to it in order.
    void AppendLog(const std::string& text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int position) override;
    // The failure box also says why, from the run's last ExplainFailure.
    void ShowMessage(const std::string& text) override;
    void EnableUpdateButton(bool enable) override;
    void ExplainFailure(const orla::FailureCause& cause) override;

    // Ends a run in progress first: the worker is stopped and gone before the dialog ends.
    void done(int result) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnUpdate();
    void OnAbout();
    void StopWorker();
    // The bar moves after every block; the worker need not wait for it to be drawn.
    enum class Wait { UntilDone, No };
    template <typename Call>
    void OnUiThread(Call call, Wait wait = Wait::UntilDone);

    UpdateSession session;
    QString logText;
    QPlainTextEdit* logEdit;
    QProgressBar* progressBar;
    QPushButton* updateButton;
    CHyperLink homeLink;
    // Set when the dialog ends during a run: calls from the worker still on their way do nothing.
    bool closing = false;
};
