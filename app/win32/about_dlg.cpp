#include "app/win32/about_dlg.h"

namespace {

constexpr int IDD_ABOUT = 100;
// Posted on a DPI change with the new DPI as wParam.
constexpr UINT kShowIconForDpi = WM_APP + 1;

// The template's icon control, the only one with SS_ICON.
HWND FindIconControl(HWND window) {
    for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return c;
    }
    return nullptr;
}

}  // namespace

INT_PTR CAboutDlg::DoModal(HWND owner) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUT), owner,
                           &CAboutDlg::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* about = reinterpret_cast<CAboutDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        about->iconControl = FindIconControl(window);
        about->ShowIconForDpi(WindowDpi(window));
        return TRUE;
    }
    auto* about = reinterpret_cast<CAboutDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    if (about == nullptr) return FALSE;
    switch (message) {
        case WM_DPICHANGED:
            // The dialog manager scales the box and its controls first; the icon control then
            // takes the new icon's own size rather than a scaled one.
            PostMessageW(window, kShowIconForDpi, HIWORD(wParam), 0);
            return FALSE;
        case kShowIconForDpi:
            about->ShowIconForDpi(static_cast<UINT>(wParam));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(window, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, DWLP_USER, 0);
            return FALSE;
        default:
            return FALSE;
    }
}

void CAboutDlg::ShowIconForDpi(UINT dpi) {
    if (iconControl == nullptr) return;
    IconHandle scaled = LoadAppIcon(SM_CXICON, dpi);
    // The control takes the icon's size; it neither owns nor frees it.
    SendMessageW(iconControl, STM_SETICON, reinterpret_cast<WPARAM>(scaled.Get()), 0);
    icon = std::move(scaled);
}
