#include "app/qt/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>
#include <QtGlobal>

namespace {

constexpr int kTemplatePointSize = 9;
constexpr int kUnitsPerBaseX = 4;
constexpr int kUnitsPerBaseY = 8;

// MulDiv: a * b / c rounded half away from zero.
int ScaleRounded(int value, int base, int units) {
    const long long product = static_cast<long long>(value) * base;
    const long long half = units / 2;
    return static_cast<int>(product >= 0 ? (product + half) / units : (product - half) / units);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width is taken over the 52 Latin letters and rounded to whole pixels.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX = qMax(1, (letters / 26 + 1) / 2);
    baseY = qMax(1, metrics.height());
}

QRect DialogUnits::Map(int x, int y, int width, int height) const {
    const int left = ScaleRounded(x, baseX, kUnitsPerBaseX);
    const int top = ScaleRounded(y, baseY, kUnitsPerBaseY);
    const int right = ScaleRounded(x + width, baseX, kUnitsPerBaseX);
    const int bottom = ScaleRounded(y + height, baseY, kUnitsPerBaseY);
    return QRect(left, top, right - left, bottom - top);
}

QSize DialogUnits::Map(int width, int height) const {
    return Map(0, 0, width, height).size();
}

QFont TemplateFont() {
    QFont font;
    // SimSun where it exists; elsewhere the first CJK font installed.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Sans SC")});
    font.setPointSize(kTemplatePointSize);
    return font;
}
