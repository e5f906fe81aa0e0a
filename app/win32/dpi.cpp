#include "app/win32/dpi.h"

namespace {

constexpr int IDI_APP = 138;

using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiCall = int(WINAPI*)(int, UINT);

// A function of user32 that older Windows lacks, or null there.
template <typename Call>
Call User32Call(const char* name) {
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
    return reinterpret_cast<Call>(reinterpret_cast<void*>(found));
}

UINT SystemDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

}  // namespace

UINT WindowDpi(HWND window) {
    static const auto call = User32Call<GetDpiForWindowCall>("GetDpiForWindow");
    return call != nullptr ? call(window) : SystemDpi();
}

int MetricForDpi(int index, UINT dpi) {
    static const auto call = User32Call<GetSystemMetricsForDpiCall>("GetSystemMetricsForDpi");
    // Without it the process is aware of the system DPI only, which the plain metrics are for.
    return call != nullptr ? call(index, dpi) : GetSystemMetrics(index);
}

IconHandle LoadAppIcon(int sizeMetric, UINT dpi) {
    const int size = MetricForDpi(sizeMetric, dpi);
    return IconHandle(
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP),
                                      IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}
