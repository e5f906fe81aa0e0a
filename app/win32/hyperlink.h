// Makes a static control of a dialog a link: it subclasses the control, draws its text in an
// underlined copy of the dialog's font (and of any font the control is given later), blue, red
// while the mouse is over it, shows the hand cursor, and has the shell open an address when the
// left button is released on it. The control lets go of the object by itself when it is
// destroyed.
#pragma once

#include <windows.h>

#include "app/homepage.h"

class CHyperLink {
  public:
    CHyperLink() = default;
    // Neither detaches nor frees the font: the control's WM_DESTROY does both.
    virtual ~CHyperLink() = default;
    CHyperLink(const CHyperLink&) = delete;
    CHyperLink& operator=(const CHyperLink&) = delete;

    // False, changing nothing, for a null control or when attached already.
    bool Attach(HWND control);
    // The control that was attached, or null.
    HWND Detach();
    // Draws and opens this text instead of the control's own; false, changing nothing, when it
    // has more than kMaxLinkText characters.
    bool SetAddress(const wchar_t* text);

    static LRESULT CALLBACK LinkWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  private:
    // The font the link draws with: an underlined copy of `from`.
    void MakeUnderlineFont(HFONT from);
    // Has the parent draw the background the text covered, before the text is drawn anew.
    void RepaintBehind();
    void Paint();
    void TrackHover();
    void Open();

    // 1 while the mouse is over the control and the control holds the capture.
    int hovering = 0;
    HWND labelWnd = nullptr;
    HFONT underlineFont = nullptr;
    wchar_t displayText[kMaxLinkText + 1] = {};
    wchar_t address[1024] = {};
    WNDPROC oldWndProc = nullptr;
};
