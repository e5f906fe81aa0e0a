#include "app/win32/orla_dlg.h"

#include <commctrl.h>

#include <thread>

#include "app/homepage.h"
#include "app/texts.h"
#include "app/win32/about_dlg.h"
#include "link/wide_text_win32.h"

namespace {

constexpr int IDD_MAIN = 102;
constexpr int IDS_ABOUT_ITEM = 101;
// Posted by a worker when it is done, with its thread id on the heap as lParam.
constexpr UINT kWorkerEnded = WM_APP + 1;

// Enter in the log pane is the dialog's, as for a multi-line edit without ES_WANTRETURN: it
// ends the dialog. Some edit controls keep the key when the dialog has no default button.
LRESULT CALLBACK LogPaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR) {
    LRESULT result = DefSubclassProc(window, message, wParam, lParam);
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    if (message == WM_GETDLGCODE && key != nullptr && key->message == WM_KEYDOWN &&
        key->wParam == VK_RETURN) {
        result &= ~(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
    }
    return result;
}

}  // namespace

COrlaDlg::COrlaDlg(DialogOptions dialogOptions) : session(std::move(dialogOptions)) {}

INT_PTR COrlaDlg::DoModal() {
    const INT_PTR result =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                        &COrlaDlg::DialogProc, reinterpret_cast<LPARAM>(this));
    dialogWnd = nullptr;
    return result;
}

INT_PTR CALLBACK COrlaDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<COrlaDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->dialogWnd = window;
        return dialog->OnInitDialog();
    }
    auto* dialog = reinterpret_cast<COrlaDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    if (dialog == nullptr) return FALSE;
    if (message == WM_NCDESTROY) SetWindowLongPtrW(window, DWLP_USER, 0);
    return dialog->HandleMessage(message, wParam, lParam);
}

INT_PTR COrlaDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) != ID_SYS_ABOUT) return FALSE;
            OnSysCommand();
            return TRUE;
        case WM_PAINT:
            return OnPaint();
        case WM_WINDOWPOSCHANGING:
            // Ended in WM_INITDIALOG, the dialog stays hidden: some dialog managers (Wine's)
            // still show a WS_VISIBLE template once WM_INITDIALOG returns.
            if (endedUnshown) {
                reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(bigIcon.Get());
        case WM_DPICHANGED:
            SetIconsForDpi(HIWORD(wParam));
            // The dialog manager itself scales the dialog, its controls and their fonts.
            return FALSE;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case kWorkerEnded: {
            auto* ended = reinterpret_cast<std::thread::id*>(lParam);
            session.WorkerEnded(*ended);
            delete ended;
            return TRUE;
        }
        default:
            return FALSE;
    }
}

BOOL COrlaDlg::OnInitDialog() {
    logEdit = GetDlgItem(dialogWnd, IDC_LOG);
    progressBar = GetDlgItem(dialogWnd, IDC_PROGRESS);
    updateButton = GetDlgItem(dialogWnd, IDC_UPDATE);
    SetWindowSubclass(logEdit, &LogPaneProc, 0, 0);

    if (const HMENU systemMenu = GetSystemMenu(dialogWnd, FALSE); systemMenu != nullptr) {
        wchar_t item[64] = {};
        if (LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUT_ITEM, item, 64) > 0) {
            AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(systemMenu, MF_STRING, ID_SYS_ABOUT, item);
        }
    }
    SetIconsForDpi(WindowDpi(dialogWnd));

    if (!session.FindAdapter()) {
        ShowMessage(session.NoAdapterMessage());
        // Ended here, the dialog is destroyed before it is ever shown; the quit is left for
        // the application.
        PostQuitMessage(0);
        endedUnshown = true;
        EndDialog(dialogWnd, IDCANCEL);
        return TRUE;
    }
    SetWindowTextW(dialogWnd, Widen(session.Title()).c_str());
    homeLink.Attach(GetDlgItem(dialogWnd, IDC_LINK));
    homeLink.SetAddress(Widen(HomepageUrl).c_str());
    // The dialog manager puts the focus on the first tab stop, the Update button.
    return TRUE;
}

void COrlaDlg::OnCommand(int id, int notification) {
    switch (id) {
        case IDC_UPDATE:
            if (notification == BN_CLICKED) OnUpdate();
            break;
        case IDOK:
            // Enter on the focused Update button starts a run. Dialog managers differ on whether
            // that button has become the default one by then, so the check is made here.
            if (GetFocus() == updateButton) {
                if (IsWindowEnabled(updateButton)) OnUpdate();
                break;
            }
            Close(IDOK);
            break;
        case IDCANCEL:
            Close(IDCANCEL);
            break;
        default:
            break;
    }
}

void COrlaDlg::OnSysCommand() {
    CAboutDlg about;
    about.DoModal(dialogWnd);
}

bool COrlaDlg::OnPaint() {
    if (!IsIconic(dialogWnd)) return false;
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(dialogWnd, &paint);
    SendMessageW(dialogWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(dialogWnd, &client);
    const int size = MetricForDpi(SM_CXICON, WindowDpi(dialogWnd));
    const int x = (client.right - client.left - size + 1) / 2;
    const int y = (client.bottom - client.top - size + 1) / 2;
    DrawIconEx(dc, x, y, bigIcon.Get(), size, size, 0, nullptr, DI_NORMAL);
    EndPaint(dialogWnd, &paint);
    return true;
}

void COrlaDlg::SetIconsForDpi(UINT dpi) {
    IconHandle newBig = LoadAppIcon(SM_CXICON, dpi);
    IconHandle newSmall = LoadAppIcon(SM_CXSMICON, dpi);
    SendMessageW(dialogWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(newBig.Get()));
    SendMessageW(dialogWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(newSmall.Get()));
    // The window holds the new icons now; the old ones go with these locals.
    bigIcon = std::move(newBig);
    smallIcon = std::move(newSmall);
}

void COrlaDlg::OnUpdate() {
    if (closing) return;
    logText.clear();
    session.Start(*this, [window = dialogWnd](std::thread::id ended) {
        PostMessageW(window, kWorkerEnded, 0, reinterpret_cast<LPARAM>(new std::thread::id(ended)));
    });
}

void COrlaDlg::Close(int result) {
    if (closing) return;
    closing = true;
    session.Stop([this] { ServePendingCalls(); });
    if (quitPending) PostQuitMessage(quitCode);
    EndDialog(dialogWnd, result);
}

void COrlaDlg::ServePendingCalls() {
    // Calls the worker sends are handled inside PeekMessage; posted ones are dispatched here.
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quitPending = true;
            quitCode = static_cast<int>(message.wParam);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void COrlaDlg::AppendLog(const std::string& text) {
    logText += Widen(text);
    logText += L"\r\n";
    // Replacing the whole text leaves the pane at its top, wherever it was scrolled.
    SetWindowTextW(logEdit, logText.c_str());
}

// Queued rather than sent: the bar moves after every block, and the worker need not wait for
// it to be drawn. Both go through the bar's queue, so they keep their order.
void COrlaDlg::SetProgressRange(int low, int high) {
    PostMessageW(progressBar, PBM_SETRANGE32, static_cast<WPARAM>(low), high);
}

void COrlaDlg::SetProgressPos(int position) {
    PostMessageW(progressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void COrlaDlg::ShowMessage(const std::string& text) {
    MessageBoxW(dialogWnd, Widen(session.MessageText(text)).c_str(), Widen(kMessageCaption).c_str(),
                MB_OK);
}

void COrlaDlg::ExplainFailure(const orla::FailureCause& cause) {
    session.NoteFailure(cause);
}

void COrlaDlg::EnableUpdateButton(bool enable) {
    EnableWindow(updateButton, enable ? TRUE : FALSE);
}
