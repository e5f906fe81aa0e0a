/*
 * Builds a label that its parent owns; the plain-text format keeps markup in the text from being
 * interpreted.
 */
#include "app/qt/static_text.h"

#include <QLabel>

QLabel* AddStaticText(QWidget& parent, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, &parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setGeometry(geometry);
    return label;
}
