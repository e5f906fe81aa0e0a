// A static text of a dialog template: left-aligned from the top, wrapped at word breaks and
// clipped to its rectangle.
#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QWidget;

QLabel* AddStaticText(QWidget& parent, const QString& text, const QRect& geometry);
