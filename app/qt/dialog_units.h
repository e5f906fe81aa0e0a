// Dialog templates give positions and sizes in dialog units, which follow the dialog's font: a
// horizontal unit is a quarter of its average character width, a vertical one an eighth of its
// height. This turns them into pixels the way the templates' own platform does.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    // Each edge is scaled on its own and rounded, so neighbouring controls stay aligned.
    QRect Map(int x, int y, int width, int height) const;
    QSize Map(int width, int height) const;

  private:
    int baseX;
    int baseY;
};

// The templates' font, 宋体 at 9 points, or the closest font here that has the Chinese texts.
QFont TemplateFont();
