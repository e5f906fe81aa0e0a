/*
 * Puts the About item into the window's system menu and reacts when it is chosen. Windows reports
 * the choice as a native message, so a filter object catches it before Qt handles it.
 */
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDialog>

#include "app/qt/about_item.h"
#include "app/texts.h"

namespace {

// Windows uses the low four bits of a WM_SYSCOMMAND wParam internally, so they are cleared before
// the comparison.
constexpr WPARAM kSysCommandMask = 0xFFF0;

// Watches the dialog's window for the item's WM_SYSCOMMAND; lives as long as the dialog.
class SysAboutFilter : public QObject, public QAbstractNativeEventFilter {
  public:
    SysAboutFilter(QDialog& dialog, std::function<void()> onAbout)
        : QObject(&dialog),
          window(reinterpret_cast<HWND>(dialog.winId())),
          onAbout(std::move(onAbout)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~SysAboutFilter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
        const MSG* msg = static_cast<const MSG*>(message);
        // The filter is installed for the whole application, so messages of other windows arrive
        // here too and must pass on untouched.
        if (eventType != "windows_generic_MSG" || msg->hwnd != window ||
            msg->message != WM_SYSCOMMAND || (msg->wParam & kSysCommandMask) != ID_SYS_ABOUT) {
            return false;
        }
        onAbout();
        *result = 0;
        return true;
    }

  private:
    HWND window;
    std::function<void()> onAbout;
};

}  // namespace

void AddAboutItem(QDialog& dialog, const QString& text, std::function<void()> onAbout) {
    // FALSE asks for the window's own modifiable copy of the menu; TRUE would reset it.
    HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(dialog.winId()), FALSE);
    if (menu == nullptr || text.isEmpty()) return;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, ID_SYS_ABOUT, reinterpret_cast<LPCWSTR>(text.utf16()));
    // The dialog is the parent and deletes the filter, whose destructor uninstalls it.
    new SysAboutFilter(dialog, std::move(onAbout));
}
