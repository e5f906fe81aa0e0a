/*
 * Builds the About box in its constructor, placing each control from dialog units that are
 * converted to pixels for the dialog's font.
 */
#include "app/qt/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/qt/app_icon.h"
#include "app/qt/dialog_units.h"
#include "app/qt/static_text.h"

namespace {

// The system's standard icon size, which the icon control takes on.
constexpr int kIconSize = 32;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    // The font must be set before the units are measured from it, or the layout would not fit the
    // text.
    setFont(TemplateFont());
    const DialogUnits units(font());
    setWindowTitle(QStringLiteral("关于 Orla"));

    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon().pixmap(kIconSize, kIconSize));
    // Only the corner follows the font; the size stays 32 pixels, so the pixmap is not cropped.
    icon->setGeometry(QRect(units.Map(7, 7, 20, 20).topLeft(), QSize(kIconSize, kIconSize)));
    AddStaticText(*this, QStringLiteral("RV-KT9 Update Application Ver1.0.0,.1"),
                  units.Map(40, 10, 224, 8));
    AddStaticText(*this, QStringLiteral("Copyright (C) HALVERN"), units.Map(70, 31, 207, 8));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(units.Map(237, 7, 50, 16));
    // Enter presses this button wherever the focus is on a control that does not take the key.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(units.Map(294, 69));
    ok->setFocus();
}
