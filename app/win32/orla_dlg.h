// The main dialog on template 102: the log pane, the progress bar, the Update button and the
// home-page link. It searches for the adapter before it is shown and runs each update on a
// worker thread, which reports back through the UpdateView operations.
#pragma once

#include <windows.h>

#include <string>

#include "app/dialog_options.h"
#include "app/update_session.h"
#include "app/win32/dpi.h"
#include "app/win32/hyperlink.h"
#include "update/update_view.h"

class COrlaDlg : public orla::UpdateView {
  public:
    explicit COrlaDlg(DialogOptions dialogOptions);
    COrlaDlg(const COrlaDlg&) = delete;
    COrlaDlg& operator=(const COrlaDlg&) = delete;

    // Runs the dialog until it ends; returns how it ended (IDOK, IDCANCEL, or -1 after a quit).
    INT_PTR DoModal();

    // Called on the worker thread; each returns once the UI thread has done it, but for the
    // progress bar, whose calls are queued to it in order.
    void AppendLog(const std::string& text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int position) override;
    // The message box runs on the calling thread, owned by the dialog. The failure box also
    // says why, from the run's last ExplainFailure.
    void ShowMessage(const std::string& text) override;
    void EnableUpdateButton(bool enable) override;
    void ExplainFailure(const orla::FailureCause& cause) override;

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnInitDialog();
    void OnCommand(int id, int notification);
    void OnSysCommand();
    bool OnPaint();
    // The window's icons made for the DPI it is drawn at.
    void SetIconsForDpi(UINT dpi);
    void OnUpdate();
    // Stops a run in progress, serving its calls into this thread until it has ended, then
    // ends the dialog.
    void Close(int result);
    void ServePendingCalls();

    UpdateSession session;
    HWND dialogWnd = nullptr;
    HWND logEdit = nullptr;
    HWND progressBar = nullptr;
    HWND updateButton = nullptr;
    IconHandle bigIcon;
    IconHandle smallIcon;
    std::wstring logText;
    CHyperLink homeLink;
    bool closing = false;
    // Set when no adapter was found: the dialog ends without ever being shown.
    bool endedUnshown = false;
    // A quit taken from the queue while a run was being stopped; posted again afterwards.
    bool quitPending = false;
    int quitCode = 0;
};
