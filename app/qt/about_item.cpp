/*
 * Offers the About item through actions owned by the dialog, so they are freed with it.
 */
#include "app/qt/about_item.h"

#include <QAction>
#include <QDialog>
#include <QKeySequence>

void AddAboutItem(QDialog& dialog, const QString& text, std::function<void()> onAbout) {
    auto* separator = new QAction(&dialog);
    separator->setSeparator(true);
    auto* about = new QAction(text, &dialog);
    about->setShortcut(QKeySequence(Qt::Key_F1));
    QObject::connect(about, &QAction::triggered, &dialog, std::move(onAbout));
    dialog.addAction(separator);
    dialog.addAction(about);
    // Makes a right click list the dialog's own actions, in the order added.
    dialog.setContextMenuPolicy(Qt::ActionsContextMenu);
}
