// The link label in its own process, under Wine: attaching and detaching, the texts it takes,
// the hand cursor, the font it is given, hovering by mouse capture, and its colours as painted
// on the screen.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>

#include "app/win32/hyperlink.h"
#include "checks.h"

namespace {

using namespace std::chrono_literals;
using orla::test::Check;
using orla::test::WaitFor;

void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// How many pixels of the control's client area have exactly this colour.
int PixelsOf(HWND control, COLORREF colour) {
    RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    Pump();
    RECT rect;
    GetClientRect(control, &rect);
    const HDC dc = GetDC(control);
    int count = 0;
    for (int y = 0; y < rect.bottom; ++y) {
        for (int x = 0; x < rect.right; ++x)
            count += GetPixel(dc, x, y) == colour ? 1 : 0;
    }
    ReleaseDC(control, dc);
    return count;
}

// Where a colour is drawn in the control's client area: on how many rows, how wide it spans, and
// the most of it on one row (an underline spans the whole text).
struct Ink {
    int rows = 0;
    int span = 0;
    int widestRow = 0;
};
Ink InkOf(HWND control, COLORREF colour) {
    // The parent erases what the control drew before, as it does when a dialog changes DPI.
    RedrawWindow(GetParent(control), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    RECT rect;
    GetClientRect(control, &rect);
    const HDC dc = GetDC(control);
    Ink ink;
    int left = rect.right;
    int right = -1;
    for (int y = 0; y < rect.bottom; ++y) {
        int inRow = 0;
        for (int x = 0; x < rect.right; ++x) {
            if (GetPixel(dc, x, y) != colour) continue;
            ++inRow;
            left = std::min(left, x);
            right = std::max(right, x);
        }
        ink.rows += inRow > 0 ? 1 : 0;
        ink.widestRow = std::max(ink.widestRow, inRow);
    }
    ReleaseDC(control, dc);
    ink.span = right - left + 1;
    return ink;
}

HFONT FontOfHeight(int pixels) {
    LOGFONTW font{};
    font.lfHeight = -pixels;
    std::wcscpy(font.lfFaceName, L"Tahoma");
    return CreateFontIndirectW(&font);
}

// The pointer moved to a place and the control told of it, again at every poll as a moving
// mouse would, until the condition holds: under Wine a move can land after an older one.
bool MoveUntil(HWND control, int x, int y, const std::function<bool()>& condition) {
    return WaitFor(condition, 2s, [=] {
        SetCursorPos(x, y);
        SendMessageW(control, WM_MOUSEMOVE, 0, 0);
    });
}

}  // namespace

int wmain() {
    const HWND parent = CreateWindowExW(0, L"STATIC", L"link test", WS_POPUP | WS_VISIBLE, 100, 100,
                                        300, 60, nullptr, nullptr, nullptr, nullptr);
    const HWND label =
        CreateWindowExW(0, L"STATIC", L"www.own-text.example", WS_CHILD | WS_VISIBLE | SS_LEFT, 10,
                        10, 240, 20, parent, nullptr, nullptr, nullptr);
    SetForegroundWindow(parent);
    Pump();
    const auto ownProc = GetWindowLongPtrW(label, GWLP_WNDPROC);

    CHyperLink link;
    Check("Attach takes no null control", !link.Attach(nullptr));
    Check("Attach subclasses the control and adds SS_NOTIFY",
          link.Attach(label) && (GetWindowLongW(label, GWL_STYLE) & SS_NOTIFY) != 0 &&
              GetWindowLongPtrW(label, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(&link) &&
              GetWindowLongPtrW(label, GWLP_WNDPROC) ==
                  reinterpret_cast<LONG_PTR>(&CHyperLink::LinkWndProc));
    Check("a second Attach is refused and keeps the first",
          !link.Attach(parent) &&
              GetWindowLongPtrW(label, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(&link));

    const std::wstring longest(31, L'x');
    Check("31 characters are taken, 32 are not",
          link.SetAddress(longest.c_str()) && !link.SetAddress((longest + L"x").c_str()));
    link.SetAddress(L"http://www.halvern.example/");
    Check("drawn in blue, nothing in red",
          PixelsOf(label, RGB(0, 0, 255)) > 0 && PixelsOf(label, RGB(255, 0, 0)) == 0);

    SendMessageW(label, WM_SETCURSOR, reinterpret_cast<WPARAM>(label), HTCLIENT);
    Check("over the control the cursor is the hand", GetCursor() == LoadCursorW(nullptr, IDC_HAND));

    RECT rect;
    GetWindowRect(label, &rect);
    const bool over =
        MoveUntil(label, rect.left + 5, rect.top + 5, [label] { return GetCapture() == label; });
    Check("the pointer coming over it: the control takes the mouse and turns red",
          over && PixelsOf(label, RGB(255, 0, 0)) > 0 && PixelsOf(label, RGB(0, 0, 255)) == 0);
    const auto at = [](int x, int y) {
        return [x, y] {
            POINT cursor;
            GetCursorPos(&cursor);
            return cursor.x == x && cursor.y == y;
        };
    };
    MoveUntil(label, rect.right, rect.bottom, at(rect.right, rect.bottom));
    SendMessageW(label, WM_MOUSEMOVE, 0, 0);
    Check("the right and bottom edges still count as over it", GetCapture() == label);
    const bool left =
        MoveUntil(label, rect.right + 1, rect.bottom, [] { return GetCapture() == nullptr; });
    Check("the pointer leaving: the mouse is let go and the text is blue again",
          left && PixelsOf(label, RGB(0, 0, 255)) > 0);

    SendMessageW(label, WM_MOUSEMOVE, 0, 0);
    ReleaseCapture();
    SendMessageW(label, WM_MOUSEMOVE, 0, 0);
    Check("a capture lost some other way ends the hover: the next move takes the mouse again",
          GetCapture() == label);
    ReleaseCapture();

    DestroyWindow(label);
    Check("destroying the control detaches the link", link.Detach() == nullptr);
    Check("after Detach, Attach works on another control", [&] {
        const HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_CHILD | WS_VISIBLE, 10, 35,
                                           100, 20, parent, nullptr, nullptr, nullptr);
        const bool attached = link.Attach(other);
        const bool detached = link.Detach() == other &&
                              GetWindowLongPtrW(other, GWLP_WNDPROC) == ownProc &&
                              GetWindowLongPtrW(other, GWLP_USERDATA) == 0;
        return attached && detached;
    }());

    // The dialog manager hands each control the font for a new DPI with WM_SETFONT.
    const HWND sized = CreateWindowExW(0, L"STATIC", L"www.halvern.example", WS_CHILD | WS_VISIBLE,
                                       0, 0, 300, 60, parent, nullptr, nullptr, nullptr);
    CHyperLink sizedLink;
    sizedLink.Attach(sized);
    const HFONT normal = FontOfHeight(12);
    const HFONT doubled = FontOfHeight(24);
    SendMessageW(sized, WM_SETFONT, reinterpret_cast<WPARAM>(normal), TRUE);
    const Ink atNormal = InkOf(sized, RGB(0, 0, 255));
    SendMessageW(sized, WM_SETFONT, reinterpret_cast<WPARAM>(doubled), TRUE);
    const Ink atDoubled = InkOf(sized, RGB(0, 0, 255));
    std::printf("link text at 12 pixels: %d rows, %d wide; at 24: %d rows, %d wide\n",
                atNormal.rows, atNormal.span, atDoubled.rows, atDoubled.span);
    const auto underlined = [](const Ink& ink) { return ink.widestRow * 10 >= ink.span * 9; };
    Check("a new font for the control, as at a new DPI: the link is drawn in it, underlined",
          atNormal.rows > 0 && atDoubled.rows * 2 >= atNormal.rows * 3 &&
              atDoubled.span * 2 >= atNormal.span * 3 && underlined(atNormal) &&
              underlined(atDoubled));
    DestroyWindow(sized);
    DeleteObject(normal);
    DeleteObject(doubled);

    DestroyWindow(parent);
    return orla::test::failures == 0 ? 0 : 1;
}
