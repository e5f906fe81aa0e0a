// The dialogs' DPI: what a window is drawn at, system metrics for it, and the application icon
// at the size it wants there. The calls that know a window's own DPI came with Windows 10 1607
// and are looked up when first needed; before it, the system DPI holds for every window.
#pragma once

#include <windows.h>

#include <utility>

// Owns an icon made for one size; destroys it when replaced or gone.
class IconHandle {
  public:
    IconHandle() = default;
    explicit IconHandle(HICON owned) : icon(owned) {}
    ~IconHandle() {
        if (icon != nullptr) DestroyIcon(icon);
    }
    IconHandle(IconHandle&& other) noexcept : icon(std::exchange(other.icon, nullptr)) {}
    IconHandle& operator=(IconHandle&& other) noexcept {
        std::swap(icon, other.icon);
        return *this;
    }

    HICON Get() const { return icon; }

  private:
    HICON icon = nullptr;
};

// The DPI the window is drawn at.
UINT WindowDpi(HWND window);

// A system metric (SM_CXICON, SM_CXSMICON, ...) at this DPI.
int MetricForDpi(int index, UINT dpi);

// The application icon (group 138) made for the size of an icon metric at this DPI, from the
// group's image nearest that size.
IconHandle LoadAppIcon(int sizeMetric, UINT dpi);
