// The About box on template 100: the icon, the name and version, and OK.
#pragma once

#include <windows.h>

#include "app/win32/dpi.h"

class CAboutDlg {
  public:
    // Runs the box over its owner until OK, Enter, Esc or the close box ends it.
    INT_PTR DoModal(HWND owner);

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The icon control shows the application icon made for the DPI the box is drawn at.
    void ShowIconForDpi(UINT dpi);

    HWND iconControl = nullptr;
    IconHandle icon;
};
