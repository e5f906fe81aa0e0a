// Drives Orla.exe from outside, as Windows UI automation would: it starts the program, finds its
// windows by their titles, reads controls with window messages, presses buttons and keys, and
// prints one PASS or FAIL line per check. Exit status 0 when every check passed.
//
//   orla-dialog-driver SCENARIO ORLA.EXE [ARGUMENT]...
//
// Scenarios: usage, no-adapter, update, layout (the dialog and the About box at the display's
// DPI), close-mid-run, failing-run, two-causes (a failure box after two failures in a row),
// refused-firmware, unsigned-firmware (a --firmware file changed after it was signed, with
// --trust), firmware-title (then an update with that file), lone-surrogate (Orla.exe
// given an argument that is not valid UTF-16), cli-lone-surrogate (the same for orla-cli.exe,
// named instead of ORLA.EXE), and bench (Update pressed, the time to the outcome box printed).
// The arguments are Orla's. With ORLA_SHOTS set to a folder, the update, no-adapter, failing-run,
// two-causes and firmware-title scenarios save the screen there as BMP files at their main
// moments.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "link/wide_text_win32.h"

namespace {

using namespace std::chrono_literals;
using orla::test::Check;
using orla::test::Clock;
using orla::test::WaitFor;

constexpr wchar_t kMainTitle[] = L"Wireless update for RV-KT9 HALVERN VER 1.1";
constexpr wchar_t kAboutTitle[] = L"关于 Orla";
constexpr wchar_t kMessageCaption[] = L"HALVERN";
constexpr int IDC_UPDATE = 1000;
constexpr int IDC_PROGRESS = 1001;
constexpr int IDC_LOG = 1002;
constexpr int IDC_LINK = 1013;
// The static control that holds a message box's text.
constexpr int kMessageTextId = 0xFFFF;
constexpr int kImageStart = 0x2800;
constexpr int kImageEnd = 129073;

const std::vector<std::wstring> kSuccessLog = {
    L"Open <wireless update adapter> success",
    L"<Wireless update adapter> init",
    L"    Set min interval time......",
    L"    Set min interval time success",
    L"    Set max interval time......",
    L"    Set max interval time success",
    L"<Wireless update adapter> init success",
    L"Device discovering......",
    L"    Found 1 wireless device   :    RV-KT9",
    L"    Device discovery success",
    L"Device establishing......",
    L"    Device establish request success",
    L"Get wireless device handle......",
    L"    Get wireless device handle success",
    L"Writing data to len adapter......",
    L"    Write date success",
    L"Verify......",
    L" ",
    L"***********************    UPDATE SUCCESS    ***********************",
    L" ",
    L" ",
};

// The text of a window of another process, read with WM_GETTEXT as automation does.
std::wstring Text(HWND window) {
    const auto length = static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    SendMessageW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()));
    text.resize(length);
    return text;
}

std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    std::wstring lower = name;
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    return lower;
}

class Orla {
  public:
    // `errors`, when given, is an inheritable handle the program gets as its stdout and stderr.
    explicit Orla(const std::wstring& commandLine, HANDLE errors = nullptr) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (errors != nullptr) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdOutput = startup.hStdError = errors;
        }
        std::wstring line = commandLine;
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, errors != nullptr, 0,
                                 nullptr, nullptr, &startup, &process) != FALSE;
    }
    ~Orla() {
        if (!started) return;
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process.hProcess, 99);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    bool Started() const { return started; }

    // A visible top-level window of the program with this title, or null.
    HWND FindWindowTitled(const std::wstring& title) const {
        struct Search {
            DWORD processId;
            const std::wstring* title;
            HWND found;
        } search{process.dwProcessId, &title, nullptr};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t text[128] = {};
                GetWindowTextW(window, text, 128);
                if (owner != s->processId || !IsWindowVisible(window) || *s->title != text) {
                    return TRUE;
                }
                s->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    HWND WaitForWindow(const std::wstring& title, Clock::duration limit) const {
        HWND found = nullptr;
        WaitFor([&] { return (found = FindWindowTitled(title)) != nullptr; }, limit);
        return found;
    }

    // True when the program ended within the limit; its exit code is then in `code`.
    bool WaitForExit(Clock::duration limit, DWORD& code) const {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
            return false;
        }
        GetExitCodeProcess(process.hProcess, &code);
        return true;
    }

  private:
    PROCESS_INFORMATION process{};
    bool started = false;
};

// A button of a message box or dialog, pressed as a click would: BN_CLICKED to its owner.
void Press(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// A key pressed and released on the keyboard, which reaches the window that has the focus.
void Key(WORD key) {
    INPUT input[2] = {};
    input[0].type = INPUT_KEYBOARD;
    input[0].ki.wVk = key;
    input[1] = input[0];
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

// The whole screen as a 24-bit BMP file in the ORLA_SHOTS folder, when one is given.
void Shot(const char* name) {
    const char* folder = std::getenv("ORLA_SHOTS");
    if (folder == nullptr) return;
    std::this_thread::sleep_for(300ms);  // let the windows finish painting
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    const auto rowBytes = static_cast<DWORD>((width * 3 + 3) & ~3);
    const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + imageBytes;
    std::ofstream out(std::string(folder) + "/" + name + ".bmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), imageBytes);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

int ProgressLow(HWND bar) {
    return static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
}
int ProgressHigh(HWND bar) {
    return static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
}
int ProgressPos(HWND bar) {
    return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
}

std::wstring Joined(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const auto& line : lines)
        text += line + L"\r\n";
    return text;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The outcome box: found, its text read, and pressed OK; the text, or empty when none came.
std::wstring AnswerMessage(const Orla& orla, HWND owner, Clock::duration limit,
                           const std::function<void(HWND box)>& whileShown = {}) {
    const HWND box = orla.WaitForWindow(kMessageCaption, limit);
    if (box == nullptr) return L"";
    if (owner != nullptr)
        Check("the box is owned by the dialog", GetWindow(box, GW_OWNER) == owner);
    const std::wstring text = Text(GetDlgItem(box, kMessageTextId));
    if (whileShown) whileShown(box);
    Press(box, IDOK);
    Check("the box closes on OK",
          WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 5s));
    return text;
}

struct TemplateControl {
    int id;
    const wchar_t* className;
    std::wstring text;
    DWORD style;
    int x, y, width, height;
};

// A dialog unit in pixels for the templates' font at a DPI, worked out as the dialog manager
// does: a quarter of the font's average character width across, an eighth of its height down.
struct DialogUnit {
    double x, y;
};
DialogUnit DialogUnitAt(UINT dpi) {
    constexpr int kTemplatePoints = 9;
    constexpr int kPointsPerInch = 72;
    LOGFONTW font{};
    font.lfHeight = -MulDiv(kTemplatePoints, static_cast<int>(dpi), kPointsPerInch);
    font.lfCharSet = DEFAULT_CHARSET;
    std::wcscpy(font.lfFaceName, L"宋体");
    const HFONT made = CreateFontIndirectW(&font);
    const HDC screen = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(screen, made);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE extent{};
    GetTextExtentPoint32W(screen, kAlphabet, 52, &extent);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    DeleteObject(made);
    const int averageWidth = (extent.cx / 26 + 1) / 2;
    return {averageWidth / 4.0, metrics.tmHeight / 8.0};
}

// The main dialog against its template: every control in tab order with its class, text and
// style, and where it sits, in the dialog units of the DPI the dialog is drawn at, which must be
// the display's: a dialog the system stretched would be drawn at 96.
void CheckTemplate(HWND dialog) {
    const auto style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
    Check("dialog style: popup, caption, system menu, modal frame, no minimise or maximise box",
          (style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)) ==
                  (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME) &&
              (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0);
    Check("dialog extended style has WS_EX_APPWINDOW",
          (GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0);
    Check("dialog title", Text(dialog) == kMainTitle);

    const UINT dpi = GetDpiForWindow(dialog);
    Check("the dialog is drawn at the display's " + std::to_string(GetDpiForSystem()) + " DPI",
          dpi == GetDpiForSystem());
    const auto [perUnitX, perUnitY] = DialogUnitAt(dpi);
    RECT client;
    GetClientRect(dialog, &client);
    std::printf("dialog client area %ld x %ld pixels for 328 x 219 dialog units at %u DPI\n",
                client.right, client.bottom, dpi);
    const auto closeTo = [](long pixels, double units, double scale) {
        return std::abs(pixels - units * scale) <= 1.5;
    };
    Check("the client area is 328 x 219 dialog units",
          closeTo(client.right, 328, perUnitX) && closeTo(client.bottom, 219, perUnitY));

    const TemplateControl controls[] = {
        {IDC_UPDATE, L"button", L"Update", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 271,
         188, 50, 14},
        {IDC_PROGRESS, L"msctls_progress32", L"", WS_CHILD | WS_VISIBLE, 7, 190, 248, 9},
        {IDC_LOG, L"edit", L"",
         WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
             ES_AUTOVSCROLL | ES_READONLY,
         7, 7, 314, 167},
        // An edit control trades WS_BORDER for WS_EX_CLIENTEDGE when it is created.
        // The link draws the whole address; its own text stays the template's host name.
        {IDC_LINK, L"static", L"www.halvern.example",
         WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOTIFY, 91, 204, 135, 8},
        {-1, L"static", L"Lastest version URL:", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 7, 204,
         81, 8},
    };
    HWND control = GetWindow(dialog, GW_CHILD);
    for (const auto& expected : controls) {
        const std::string name =
            "control " + std::to_string(expected.id) + " (" + Narrow(expected.className) + ")";
        if (control == nullptr) {
            Check(name + " exists", false);
            return;
        }
        RECT rect;
        GetWindowRect(control, &rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        // Text of the log pane and the bar is checked by the run; here only what is fixed.
        const bool textMatches = expected.id == IDC_LOG || Text(control) == expected.text;
        auto styleFound = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
        if ((GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0) styleFound |= WS_BORDER;
        const bool passed =
            static_cast<int>(static_cast<short>(GetDlgCtrlID(control))) == expected.id &&
            ClassName(control) == expected.className && textMatches &&
            (styleFound & ~static_cast<DWORD>(WS_DISABLED)) == expected.style &&
            closeTo(rect.left, expected.x, perUnitX) && closeTo(rect.top, expected.y, perUnitY) &&
            closeTo(rect.right, expected.x + expected.width, perUnitX) &&
            closeTo(rect.bottom, expected.y + expected.height, perUnitY);
        Check(name + ": id, class, text, style and place as the template says", passed);
        if (!passed) {
            std::printf("  found id %d class %s text '%s' style 0x%08lx at %ld,%ld-%ld,%ld\n",
                        GetDlgCtrlID(control), Narrow(ClassName(control)).c_str(),
                        Narrow(Text(control)).c_str(), static_cast<unsigned long>(styleFound),
                        rect.left, rect.top, rect.right, rect.bottom);
        }
        control = GetWindow(control, GW_HWNDNEXT);
    }
    Check("no control beyond the template's five", control == nullptr);
}

HWND CaptureOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndCapture;
}

// The link takes the mouse when the pointer comes over it and lets go when it leaves. The
// pointer moves, and the control is told of it as often as a moving mouse would.
void CheckLinkHover(HWND dialog) {
    const HWND link = GetDlgItem(dialog, IDC_LINK);
    RECT rect;
    GetWindowRect(link, &rect);
    const auto moved = [link] { PostMessageW(link, WM_MOUSEMOVE, 0, 0); };
    SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    Check("the pointer over the link: the link holds the mouse",
          WaitFor([&] { return CaptureOf(dialog) == link; }, 2s, moved));
    Shot("hover");
    // Off the link onto the dialog: the moves still go to the link, which holds the mouse.
    RECT log;
    GetWindowRect(GetDlgItem(dialog, IDC_LOG), &log);
    SetCursorPos((log.left + log.right) / 2, (log.top + log.bottom) / 2);
    Check("the pointer off the link: the link lets go of the mouse",
          WaitFor([&] { return CaptureOf(dialog) == nullptr; }, 2s, moved));
}

void CheckAbout(const Orla& orla, HWND dialog) {
    PostMessageW(dialog, WM_SYSCOMMAND, 0x0010, 0);
    const HWND about = orla.WaitForWindow(kAboutTitle, 10s);
    Check("the About item (system command 0x0010) opens the About box", about != nullptr);
    if (about == nullptr) return;
    Check("the About box is owned by the dialog, which it disables",
          GetWindow(about, GW_OWNER) == dialog && !IsWindowEnabled(dialog));
    std::vector<std::wstring> texts;
    HWND icon = nullptr;
    for (HWND c = GetWindow(about, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && ClassName(c) == L"static") {
            icon = c;
        } else {
            texts.push_back(Text(c));
        }
    }
    Check("the About box shows the application icon",
          icon != nullptr && SendMessageW(icon, STM_GETICON, 0, 0) != 0);
    if (icon != nullptr) {
        RECT rect;
        GetWindowRect(icon, &rect);
        const int size = GetSystemMetricsForDpi(SM_CXICON, GetDpiForWindow(about));
        Check(
            "the About box's icon is " + std::to_string(size) + " pixels, the icon size of its DPI",
            rect.right - rect.left == size && rect.bottom - rect.top == size);
    }
    Shot("about");
    Check("the About box reads its name, copyright and 确定",
          texts == std::vector<std::wstring>{L"RV-KT9 Update Application Ver1.0.0,.1",
                                             L"Copyright (C) HALVERN", L"确定"});
    Press(about, IDOK);
    Check("OK closes the About box and gives the dialog back",
          WaitFor([&] { return !IsWindow(about) && IsWindowEnabled(dialog); }, 5s));
}

// The system menu's last item, as a person reaches it: Alt+Space opens the menu, Up goes round
// to its last item, Enter chooses it. (Its mnemonic A cannot be used under Wine, whose own
// "About Wine" item in every system menu comes first with the same mnemonic.)
void CheckAboutByKeys(const Orla& orla, HWND dialog) {
    SetForegroundWindow(dialog);
    PostMessageW(dialog, WM_SYSCOMMAND, SC_KEYMENU, L' ');
    std::this_thread::sleep_for(500ms);
    Key(VK_UP);
    Key(VK_RETURN);
    const HWND about = orla.WaitForWindow(kAboutTitle, 5s);
    Check("Alt+Space, Up, Enter: the system menu's last item opens the About box",
          about != nullptr);
    if (about == nullptr) {
        Key(VK_ESCAPE);
        return;
    }
    Key(VK_RETURN);
    Check("Enter closes the About box (its default button)",
          WaitFor([&] { return !IsWindow(about) && IsWindowEnabled(dialog); }, 5s));
}

int Usage(const Orla& orla) {
    const HWND box = orla.WaitForWindow(L"Orla", 30s);
    Check("a usage error shows the usage in a box",
          box != nullptr &&
              Text(GetDlgItem(box, kMessageTextId)).find(L"--port PATH") != std::wstring::npos);
    if (box != nullptr) Press(box, IDOK);
    DWORD code = 0;
    Check("then Orla ends with status 64", orla.WaitForExit(10s, code) && code == 64);
    return 0;
}

// The no-adapter box names the ports scripts/test-windows sets up: COM3, held by another program,
// and a silent COM4; the absent ones go unnamed.
const std::wstring kNoAdapterText =
    L"No <wireless update adapter> found, Application halt\n\n"
    L"COM3 is in use by another program\n"
    L"COM4 did not answer";

void NoAdapter(const Orla& orla) {
    // Watched from the start to the end of the process, as often as the driver can look.
    std::atomic<bool> watching = true;
    std::atomic<int> sightings = 0;
    std::atomic<long> looks = 0;
    std::thread watcher([&] {
        // The window is looked up by its title, hidden or not, and then asked whether it is
        // visible, which costs little enough to ask without pause.
        HWND dialog = nullptr;
        while (watching) {
            if (dialog == nullptr || !IsWindow(dialog)) {
                dialog = FindWindowW(nullptr, kMainTitle);
            } else if (IsWindowVisible(dialog)) {
                ++sightings;
            }
            ++looks;
        }
    });
    const std::wstring text = AnswerMessage(orla, nullptr, 60s, [](HWND) { Shot("no-adapter"); });
    Check("no adapter: the box names each port tried and what it said", text == kNoAdapterText);
    if (text != kNoAdapterText) std::printf("  the box says '%s'\n", Narrow(text).c_str());
    DWORD code = 0;
    Check("after OK the application ends with status 0", orla.WaitForExit(5s, code) && code == 0);
    watching = false;
    watcher.join();
    std::printf("looked for the main dialog %ld times\n", looks.load());
    Check("the main dialog was never visible", sightings == 0 && looks > 0);
}

HWND MainDialog(const Orla& orla) {
    const HWND dialog = orla.WaitForWindow(kMainTitle, 60s);
    Check("the main dialog is shown, found by its title", dialog != nullptr);
    return dialog;
}

void Update(const Orla& orla) {
    const HWND dialog = MainDialog(orla);
    if (dialog == nullptr) return;
    const HWND button = GetDlgItem(dialog, IDC_UPDATE);
    const HWND bar = GetDlgItem(dialog, IDC_PROGRESS);
    const HWND log = GetDlgItem(dialog, IDC_LOG);
    CheckTemplate(dialog);
    Shot("idle");
    Check("at start the focus is on Update", FocusOf(dialog) == button);
    Check("at start the bar is empty, 0 to 100",
          ProgressLow(bar) == 0 && ProgressHigh(bar) == 100 && ProgressPos(bar) == 0);
    CheckLinkHover(dialog);
    CheckAbout(orla, dialog);
    CheckAboutByKeys(orla, dialog);

    // Enter with the focus on Update starts a run.
    SetForegroundWindow(dialog);
    Check("the focus is back on Update", FocusOf(dialog) == button);
    const auto pressed = Clock::now();
    Key(VK_RETURN);
    Check("Enter on Update starts a run: the port opened and the button is disabled",
          WaitFor(
              [&] {
                  return Text(log).starts_with(kSuccessLog[0] + L"\r\n") &&
                         !IsWindowEnabled(button);
              },
              5s));
    Check("during the transfer the bar runs from 0x2800 to the image's end",
          WaitFor([&] { return ProgressPos(bar) > kImageStart; }, 30s) &&
              ProgressLow(bar) == kImageStart && ProgressHigh(bar) == kImageEnd);
    const int early = ProgressPos(bar);
    std::this_thread::sleep_for(1s);
    const int later = ProgressPos(bar);
    std::printf("bar at %d, a second later at %d\n", early, later);
    Check("the bar moves on", later > early && later <= kImageEnd);
    Shot("transfer");
    Check("the log shows the transfer under way",
          Text(log).find(L"Writing data to len adapter......\r\n") != std::wstring::npos);

    const std::wstring text = AnswerMessage(orla, dialog, 200s, [&](HWND) {
        const auto seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
        std::printf("Enter to the outcome box: %.2f s\n", seconds);
        const std::wstring shown = Text(log);
        Check("while the box is shown the button stays disabled and the log ends in the banner",
              !IsWindowEnabled(button) && EndsWith(shown, L" \r\n" + kSuccessLog[18] + L"\r\n"));
        Check("while the box is shown the bar is full", ProgressPos(bar) == kImageEnd);
        Shot("outcome");
    });
    Check("the outcome box says the update succeeded",
          text == L"Update success, Thank you, Goodbye!");
    Check("after OK the button is enabled again",
          WaitFor([&] { return IsWindowEnabled(button) != FALSE; }, 5s));
    Check("the log is exactly the success log", Text(log) == Joined(kSuccessLog));
    Check("the bar is emptied: 0 to 100 at 0",
          WaitFor(
              [&] {
                  return ProgressLow(bar) == 0 && ProgressHigh(bar) == 100 && ProgressPos(bar) == 0;
              },
              2s));

    // The run disabled the focused button, so the focus went on to the log pane; Tab goes round
    // the two tab stops. Enter in the log pane ends the dialog.
    SetForegroundWindow(dialog);
    for (int i = 0; i < 2 && FocusOf(dialog) != log; ++i) {
        const HWND before = FocusOf(dialog);
        Key(VK_TAB);
        WaitFor([&] { return FocusOf(dialog) != before; }, 2s);
    }
    Check("the focus is in the log pane", FocusOf(dialog) == log);
    Key(VK_RETURN);
    DWORD code = 0;
    Check("Enter in the log pane ends the dialog and the application",
          orla.WaitForExit(5s, code) && code == 0);
}

// The dialog at the display's DPI, found its adapter: against its template, the About box, and
// closed again.
void Layout(const Orla& orla) {
    const HWND dialog = MainDialog(orla);
    if (dialog == nullptr) return;
    CheckTemplate(dialog);
    Shot("idle");
    CheckAbout(orla, dialog);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    DWORD code = 0;
    Check("closing the dialog ends Orla", orla.WaitForExit(5s, code) && code == 0);
}

void CloseMidRun(const Orla& orla) {
    const HWND dialog = MainDialog(orla);
    if (dialog == nullptr) return;
    const HWND bar = GetDlgItem(dialog, IDC_PROGRESS);
    PostMessageW(GetDlgItem(dialog, IDC_UPDATE), BM_CLICK, 0, 0);
    Check("a run is transferring",
          WaitFor([&] { return ProgressPos(bar) > kImageStart + 16 * 200; }, 30s));
    const auto closed = Clock::now();
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    DWORD code = 0;
    const bool ended = orla.WaitForExit(10s, code);
    const double seconds = std::chrono::duration<double>(Clock::now() - closed).count();
    std::printf("closed mid-transfer: the process ended after %.2f s\n", seconds);
    Check("closing the dialog mid-transfer ends the application within 2 s",
          ended && code == 0 && seconds <= 2.0);
}

void Bench(const Orla& orla) {
    const HWND dialog = MainDialog(orla);
    if (dialog == nullptr) return;
    const HWND button = GetDlgItem(dialog, IDC_UPDATE);
    const auto pressed = Clock::now();
    PostMessageW(button, BM_CLICK, 0, 0);
    HWND box = nullptr;
    WaitFor([&] { return (box = orla.FindWindowTitled(kMessageCaption)) != nullptr; }, 400s);
    const double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    Check("the run ends on its outcome box", box != nullptr);
    if (box == nullptr) return;
    std::printf("update to outcome box: %.3f s\n", seconds);
    Press(box, IDOK);
    WaitFor([&] { return IsWindowEnabled(button) != FALSE; }, 5s);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    DWORD code = 0;
    Check("Orla ends when closed", orla.WaitForExit(5s, code) && code == 0);
}

void FailingRun(const Orla& orla) {
    const HWND dialog = MainDialog(orla);
    if (dialog == nullptr) return;
    const HWND button = GetDlgItem(dialog, IDC_UPDATE);
    const HWND log = GetDlgItem(dialog, IDC_LOG);
    const HWND bar = GetDlgItem(dialog, IDC_PROGRESS);
    PostMessageW(button, BM_CLICK, 0, 0);
    int barAtBox = 0;
    const std::wstring text = AnswerMessage(orla, dialog, 120s, [&](HWND) {
        Check("while the failure box is shown the button stays disabled", !IsWindowEnabled(button));
        barAtBox = ProgressPos(bar);
        Shot("failure");
    });
    // The run failed in the transfer: the box says why below its own text.
    const std::wstring first = L"Update fail,please retry again\n\n";
    const std::wstring block = text.substr(std::min(text.size(), text.rfind(L" at block ")));
    Check("the failure box says the update failed, and below it why and at which block",
          text.starts_with(first) && block.size() > 20 && EndsWith(block, L" of 7428.") &&
              std::iswdigit(block[10]));
    if (!text.starts_with(first)) std::printf("  the box says '%s'\n", Narrow(text).c_str());
    Check("after OK the button is enabled again",
          WaitFor([&] { return IsWindowEnabled(button) != FALSE; }, 5s));
    const std::wstring shown = Text(log);
    Check("the log ends with the two spacer lines", EndsWith(shown, L"\r\n \r\n \r\n"));
    Check("the bar keeps where the transfer stopped",
          ProgressPos(bar) == barAtBox && barAtBox > kImageStart);
    std::printf("failed run's log:\n%s", Narrow(shown).c_str());
    // scripts/test-windows looks at who holds the adapter's port now.
    std::printf("HOLD\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(3s);
    SetForegroundWindow(dialog);
    Key(VK_ESCAPE);
    DWORD code = 0;
    Check("Esc ends the dialog", orla.WaitForExit(5s, code) && code == 0);
}

// A --firmware file that cannot be sent: its box, naming the file and the reason, comes before
// any dialog, and after OK Orla ends with 64.
void RefusedFirmware(const Orla& orla, const std::wstring& firmware, const std::wstring& reason) {
    bool dialogShown = true;
    const std::wstring text = AnswerMessage(orla, nullptr, 60s, [&](HWND) {
        dialogShown = orla.FindWindowTitled(kMainTitle) != nullptr;
    });
    std::printf("refused firmware box: %s\n", Narrow(text).c_str());
    Check("a refused firmware file: the HALVERN box names the file and the reason",
          text.starts_with(L"The firmware " + firmware) && text.find(reason) != std::wstring::npos);
    Check("no dialog is shown", !dialogShown);
    DWORD code = 0;
    Check("after OK Orla ends with status 64", orla.WaitForExit(10s, code) && code == 64);
}

// The dialog's title: with a --firmware file, it ends in " - " and the file's name.
std::wstring TitleFor(const std::wstring& firmware) {
    if (firmware.empty()) return kMainTitle;
    return std::wstring(kMainTitle) + L" - " + firmware.substr(firmware.find_last_of(L"\\/") + 1);
}

// A refused control lookup, then a checksum read that fails: the box names the first cause, the
// one that explains the second.
void TwoCauses(const Orla& orla, const std::wstring& firmware) {
    const HWND dialog = orla.WaitForWindow(TitleFor(firmware), 60s);
    Check("the main dialog is shown, found by its title", dialog != nullptr);
    if (dialog == nullptr) return;
    PostMessageW(GetDlgItem(dialog, IDC_UPDATE), BM_CLICK, 0, 0);
    const std::wstring text = AnswerMessage(orla, dialog, 200s, [](HWND) { Shot("two-causes"); });
    std::printf("two-cause failure box: %s\n", Narrow(text).c_str());
    Check("after two failures the box gives the first cause, the refused control lookup",
          text ==
              L"Update fail,please retry again\n\nThe accessory refused the request (ATT "
              L"error 0x0A) during the control characteristic lookup.");
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    DWORD code = 0;
    Check("Orla ends when closed", orla.WaitForExit(5s, code) && code == 0);
}

// A usable --firmware file: the dialog's title ends in " - " and the file's name, and an update
// sends it.
void FirmwareTitle(const Orla& orla, const std::wstring& firmware) {
    const std::wstring title = TitleFor(firmware);
    const HWND dialog = orla.WaitForWindow(title, 60s);
    Check("the dialog's title names the firmware file: " + Narrow(title), dialog != nullptr);
    if (dialog == nullptr) return;
    Shot("firmware-title");
    PostMessageW(GetDlgItem(dialog, IDC_UPDATE), BM_CLICK, 0, 0);
    const std::wstring text = AnswerMessage(orla, dialog, 200s);
    Check("an update with that file succeeds", text == L"Update success, Thank you, Goodbye!");
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    DWORD code = 0;
    Check("Orla ends when closed", orla.WaitForExit(5s, code) && code == 0);
}

// The argument that cannot be UTF-8: a firmware file whose name holds a lone high surrogate.
const std::wstring kLoneSurrogate = L" --firmware C:\\\xD800.bin";
const std::wstring kRefusedArgument =
    L"argument 2 is not valid Unicode text (it holds a lone UTF-16 surrogate), so it names no file "
    L"or port";

void LoneSurrogate(const Orla& orla) {
    const HWND box = orla.WaitForWindow(L"Orla", 30s);
    const std::wstring text = box != nullptr ? Text(GetDlgItem(box, kMessageTextId)) : L"";
    std::printf("Orla.exe's box: %s\n", Narrow(text).c_str());
    Check("an argument with a lone surrogate: Orla.exe's usage box names it",
          text.starts_with(L"Orla: " + kRefusedArgument + L"\n\n") &&
              text.find(L"--port PATH") != std::wstring::npos);
    if (box != nullptr) Press(box, IDOK);
    DWORD code = 0;
    Check("then Orla ends with status 64", orla.WaitForExit(10s, code) && code == 64);
}

void CliLoneSurrogate(const std::wstring& cli) {
    wchar_t folder[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, folder);
    const std::wstring outputPath = std::wstring(folder) + L"orla-cli-surrogate.txt";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD code = 0;
    bool ended = false;
    {
        const Orla orlaCli(L"\"" + cli + L"\"" + kLoneSurrogate, output);
        ended = orlaCli.Started() && orlaCli.WaitForExit(30s, code);
    }
    CloseHandle(output);
    std::ifstream file(outputPath.c_str(), std::ios::binary);
    const std::string said((std::istreambuf_iterator<char>(file)), {});
    std::printf("orla-cli.exe said: %s", said.c_str());
    Check("an argument with a lone surrogate: orla-cli.exe ends with status 64 and says why",
          ended && code == 64 &&
              said == "orla-cli: " + Narrow(kRefusedArgument) + "\nTry 'orla-cli --help'.\n");
    DeleteFileW(outputPath.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orla-dialog-driver SCENARIO ORLA.EXE [ARGUMENT]...\n");
        return 2;
    }
    // Windows and their controls measured in the pixels they are drawn in, at any DPI.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const std::wstring scenario = argv[1];
    if (scenario == L"cli-lone-surrogate") {
        CliLoneSurrogate(argv[2]);
        return orla::test::failures == 0 ? 0 : 1;
    }
    std::wstring commandLine = L"\"" + std::wstring(argv[2]) + L"\"";
    // Folders and files named with spaces stay one argument each.
    for (int i = 3; i < argc; ++i) {
        const std::wstring argument = argv[i];
        commandLine +=
            argument.find(L' ') == std::wstring::npos ? L" " + argument : L" \"" + argument + L"\"";
    }
    if (scenario == L"lone-surrogate") commandLine += kLoneSurrogate;
    std::wstring firmware;
    for (int i = 3; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) == L"--firmware") firmware = argv[i + 1];
    }
    Orla orla(commandLine);
    if (!orla.Started()) {
        std::fprintf(stderr, "orla-dialog-driver: cannot start %s\n", Narrow(argv[2]).c_str());
        return 2;
    }
    if (scenario == L"usage") {
        Usage(orla);
    } else if (scenario == L"no-adapter") {
        NoAdapter(orla);
    } else if (scenario == L"update") {
        Update(orla);
    } else if (scenario == L"layout") {
        Layout(orla);
    } else if (scenario == L"close-mid-run") {
        CloseMidRun(orla);
    } else if (scenario == L"failing-run") {
        FailingRun(orla);
    } else if (scenario == L"refused-firmware") {
        RefusedFirmware(orla, firmware, L"does not match the accessory");
    } else if (scenario == L"unsigned-firmware") {
        RefusedFirmware(orla, firmware, L" is not taken: its signature by key ");
    } else if (scenario == L"two-causes") {
        TwoCauses(orla, firmware);
    } else if (scenario == L"lone-surrogate") {
        LoneSurrogate(orla);
    } else if (scenario == L"firmware-title") {
        FirmwareTitle(orla, firmware);
    } else if (scenario == L"bench") {
        Bench(orla);
    } else {
        std::fprintf(stderr, "orla-dialog-driver: no scenario %s\n", Narrow(scenario).c_str());
        return 2;
    }
    return orla::test::failures == 0 ? 0 : 1;
}
