/*
 * Turns a static control into a link by putting LinkWndProc in place of its window procedure.
 * Attach leaves a pointer to the object in the control's user data, where LinkWndProc finds it;
 * messages the link has no use for go on to the replaced procedure. Mouse messages drive the hover
 * state, which Paint turns into a colour, and a button release leads to Open. Detach, called
 * directly or from WM_DESTROY, puts the old procedure back.
 */
#include "app/win32/hyperlink.h"

#include <shellapi.h>

#include <cwchar>
#include <iterator>

namespace {

constexpr COLORREF kLinkColour = RGB(0, 0, 255);
constexpr COLORREF kHoverColour = RGB(255, 0, 0);

}  // namespace

bool CHyperLink::Attach(HWND control) {
    if (control == nullptr || labelWnd != nullptr) return false;
    // Without SS_NOTIFY a static control lets mouse messages through to the dialog.
    SetWindowLongW(control, GWL_STYLE, GetWindowLongW(control, GWL_STYLE) | SS_NOTIFY);
    // Stored before the procedure is swapped, so LinkWndProc finds the object from its first
    // message.
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    oldWndProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CHyperLink::LinkWndProc)));
    const auto parentFont =
        reinterpret_cast<HFONT>(SendMessageW(GetParent(control), WM_GETFONT, 0, 0));
    labelWnd = control;
    MakeUnderlineFont(parentFont);
    return true;
}

void CHyperLink::MakeUnderlineFont(HFONT from) {
    // Zeroed, so that a null font, which WM_GETFONT gives for the system font, still yields a
    // default font to underline.
    LOGFONTW font = {};
    GetObjectW(from, sizeof font, &font);
    font.lfUnderline = 1;
    const HFONT made = CreateFontIndirectW(&font);
    if (underlineFont != nullptr) DeleteObject(underlineFont);
    underlineFont = made;
}

HWND CHyperLink::Detach() {
    if (labelWnd == nullptr) return nullptr;
    const HWND control = labelWnd;
    const HFONT font = underlineFont;
    labelWnd = nullptr;
    underlineFont = nullptr;
    SetWindowLongPtrW(control, GWLP_USERDATA, 0);
    SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldWndProc));
    // Deleted last, once the control no longer draws through Paint.
    if (font != nullptr) DeleteObject(font);
    hovering = 0;
    oldWndProc = nullptr;
    displayText[0] = L'\0';
    address[0] = L'\0';
    return control;
}

// An empty text is accepted and makes Paint and Open fall back on the control's own text.
bool CHyperLink::SetAddress(const wchar_t* text) {
    if (std::wcslen(text) > kMaxLinkText) return false;
    std::wcscpy(displayText, text);
    std::wcscpy(address, text);
    if (labelWnd != nullptr) RepaintBehind();
    return true;
}

void CHyperLink::RepaintBehind() {
    // The control paints no background, so the parent repaints what the old text covered.
    RECT rect;
    GetWindowRect(labelWnd, &rect);
    const HWND parent = GetParent(labelWnd);
    // A RECT is laid out as two points, top left and bottom right. With the parent's client area
    // starting at 200, 300 on the screen, a corner at 300, 400 becomes 100, 100.
    auto* corners = reinterpret_cast<POINT*>(&rect);
    ScreenToClient(parent, &corners[0]);
    ScreenToClient(parent, &corners[1]);
    InvalidateRect(parent, &rect, TRUE);
}

LRESULT CALLBACK CHyperLink::LinkWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* link = reinterpret_cast<CHyperLink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // labelWnd is set only while the link is whole, so a message that arrives halfway through
    // Attach or Detach gets the default handling.
    if (link == nullptr || link->labelWnd == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_PAINT:
            link->Paint();
            return 1;
        case WM_SETFONT:
            // How the dialog manager hands each control the font for a new DPI, so the link
            // keeps the size of the dialog's text.
            link->MakeUnderlineFont(reinterpret_cast<HFONT>(wParam));
            if (lParam != FALSE) link->RepaintBehind();
            return CallWindowProcW(link->oldWndProc, window, message, wParam, lParam);
        case WM_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        case WM_MOUSEMOVE:
            link->TrackHover();
            return 0;
        case WM_LBUTTONDOWN:
            return 0;
        case WM_LBUTTONUP:
            link->Open();
            return 0;
        case WM_CAPTURECHANGED:
            // The text stays red until the next paint, as it was drawn.
            link->hovering = 0;
            return 0;
        case WM_DESTROY: {
            // Detach clears oldWndProc, so it is kept here for the message still to be passed on.
            const WNDPROC original = link->oldWndProc;
            link->Detach();
            return CallWindowProcW(original, window, message, wParam, lParam);
        }
        default:
            return CallWindowProcW(link->oldWndProc, window, message, wParam, lParam);
    }
}

void CHyperLink::Paint() {
    wchar_t ownText[kMaxLinkText + 1] = {};
    const wchar_t* text = displayText;
    if (displayText[0] == L'\0') {
        GetWindowTextW(labelWnd, ownText, static_cast<int>(std::size(ownText)));
        text = ownText;
    }
    RECT rect;
    GetClientRect(labelWnd, &rect);
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(labelWnd, &paint);
    SelectObject(dc, underlineFont);
    SetTextColor(dc, hovering != 0 ? kHoverColour : kLinkColour);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text, -1, &rect, DT_SINGLELINE | DT_VCENTER);
    EndPaint(labelWnd, &paint);
}

void CHyperLink::TrackHover() {
    if (hovering == 0) {
        // Holding the mouse brings every later move here, including the one that leaves.
        SetCapture(labelWnd);
        hovering = 1;
        // No erase: the same text is drawn over itself in the other colour.
        InvalidateRect(labelWnd, nullptr, FALSE);
        return;
    }
    POINT cursor;
    // Screen coordinates, to compare with GetWindowRect: with a right edge of 200, 200 is still
    // over the link and 201 ends the hover.
    GetCursorPos(&cursor);
    RECT rect;
    GetWindowRect(labelWnd, &rect);
    // Every edge counts as over the control.
    if (cursor.x >= rect.left && cursor.x <= rect.right && cursor.y >= rect.top &&
        cursor.y <= rect.bottom) {
        return;
    }
    hovering = 0;
    ReleaseCapture();
    InvalidateRect(labelWnd, nullptr, FALSE);
}

void CHyperLink::Open() {
    wchar_t ownText[1024] = {};
    const wchar_t* target = address;
    if (address[0] == L'\0') {
        GetWindowTextW(labelWnd, ownText, kMaxLinkText + 1);
        target = ownText;
    }
    ShellExecuteW(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
}
