/*
 * Turns the command line into one of four outcomes: a usage error, the help text, the version, or
 * a run of the main dialog. The first three end in a message box, before the common controls are
 * set up. A run passes its arguments through TakeDialogArguments, which can still refuse them with
 * an exit status of its own.
 */
#include "app/win32/orla_app.h"

#include <windows.h>

#include <commctrl.h>
#include <string>

#include "app/dialog_options.h"
#include "app/win32/orla_dlg.h"
#include "link/utf8_system.h"
#include "link/wide_text_win32.h"

namespace {

constexpr wchar_t kProgram[] = L"Orla";

// The arguments after the program's name, read as UTF-16 and parsed; an argument that is not
// valid UTF-16 is a usage error.
DialogArguments CommandLineArguments() {
    DialogArguments parsed;
    auto arguments = orla::ProgramArguments(0, nullptr, parsed.error);
    if (!arguments) {
        parsed.action = DialogArguments::Action::UsageError;
        return parsed;
    }
    // An empty list has no program name to drop, and erasing at its begin() would be undefined.
    if (!arguments->empty()) arguments->erase(arguments->begin());
    return ParseDialogArguments(*arguments);
}

void Tell(const std::string& text, UINT icon) {
    MessageBoxW(nullptr, Widen(text).c_str(), kProgram, MB_OK | icon);
}

}  // namespace

int COrlaApp::InitInstance() {
    const DialogArguments parsed = CommandLineArguments();
    switch (parsed.action) {
        case DialogArguments::Action::UsageError:
            Tell("Orla: " + parsed.error + "\n\n" + DialogUsage("Orla"), MB_ICONERROR);
            return kExitUsage;
        case DialogArguments::Action::Help:
            Tell(DialogUsage("Orla"), MB_ICONINFORMATION);
            return 0;
        case DialogArguments::Action::Version:
            Tell(std::string("Orla ") + ORLA_VERSION, MB_ICONINFORMATION);
            return 0;
        case DialogArguments::Action::Run:
            break;
    }

    // Registers the progress bar's class among others.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    // Has to come before the dialog: creating one fails when its template names a window class not
    // yet registered.
    InitCommonControlsEx(&controls);

    DialogOptions options;
    const auto refused = TakeDialogArguments(parsed, options, [](const std::string& refusal) {
        MessageBoxW(nullptr, Widen(refusal).c_str(), Widen(kMessageCaption).c_str(), MB_OK);
    });
    if (refused) return *refused;
    COrlaDlg dialog(std::move(options));
    // How the dialog ended is dropped, so the exit status is 0 however the user closed it.
    dialog.DoModal();
    return 0;
}
