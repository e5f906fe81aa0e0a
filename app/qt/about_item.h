// The About item of the main dialog, where this platform keeps such an item: the window's
// system menu on Windows; the dialog's context menu and the F1 key elsewhere.
#pragma once

#include <functional>

#include <QString>

class QDialog;

// Adds the item after a separator; onAbout runs each time it is chosen.
void AddAboutItem(QDialog& dialog, const QString& text, std::function<void()> onAbout);
