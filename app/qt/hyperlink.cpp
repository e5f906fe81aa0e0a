#include "app/qt/hyperlink.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace {

const QColor kLinkColour(0, 0, 255);
const QColor kHoverColour(255, 0, 0);

}  // namespace

bool CHyperLink::Attach(QLabel* label) {
    if (label == nullptr || labelWnd != nullptr) return false;
    label->installEventFilter(this);
    // A label being destroyed is no longer a widget, so only our own state is reset then.
    connect(label, &QObject::destroyed, this, &CHyperLink::Forget);
    // Moves must arrive without a button held, to notice the pointer coming over the label.
    label->setMouseTracking(true);
    label->setCursor(Qt::PointingHandCursor);
    labelWnd = label;
    underlineFont = label->parentWidget() != nullptr ? label->parentWidget()->font() : QFont();
    underlineFont.setUnderline(true);
    return true;
}

QLabel* CHyperLink::Detach() {
    QLabel* label = labelWnd;
    if (label == nullptr) return nullptr;
    label->removeEventFilter(this);
    disconnect(label, &QObject::destroyed, this, &CHyperLink::Forget);
    label->unsetCursor();
    // A grab left behind would keep every mouse event of the dialog on the label.
    if (QWidget::mouseGrabber() == label) label->releaseMouse();
    Forget();
    return label;
}

bool CHyperLink::SetAddress(const QString& text) {
    if (text.size() > kMaxText) return false;
    displayText = text;
    address = text;
    if (labelWnd != nullptr) labelWnd->update();
    return true;
}

bool CHyperLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched != labelWnd) return false;
    switch (event->type()) {
        case QEvent::Paint:
            Paint();
            return true;
        case QEvent::MouseMove:
            TrackHover(static_cast<QMouseEvent*>(event)->globalPosition());
            return true;
        case QEvent::MouseButtonPress:
            return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
            Open();
            return true;
        default:
            return false;
    }
}

void CHyperLink::Paint() {
    QPainter painter(labelWnd);
    painter.setFont(underlineFont);
    painter.setPen(hovering ? kHoverColour : kLinkColour);
    const QString text = displayText.isEmpty() ? LabelText() : displayText;
    painter.drawText(labelWnd->rect(),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                     text);
}

void CHyperLink::TrackHover(const QPointF& globalPosition) {
    if (!hovering) {
        // Holding the mouse brings every later move here, including the one that leaves.
        labelWnd->grabMouse();
        hovering = true;
        labelWnd->update();
        return;
    }
    const QPoint topLeft = labelWnd->mapToGlobal(QPoint(0, 0));
    const QPoint at = globalPosition.toPoint();
    // The right and bottom edges count as over the label.
    if (at.x() >= topLeft.x() && at.x() <= topLeft.x() + labelWnd->width() &&
        at.y() >= topLeft.y() && at.y() <= topLeft.y() + labelWnd->height()) {
        return;
    }
    hovering = false;
    labelWnd->releaseMouse();
    labelWnd->update();
}

void CHyperLink::Open() {
    const QString target = address.isEmpty() ? LabelText() : address;
    QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

QString CHyperLink::LabelText() const {
    return labelWnd->text().left(kMaxText);
}

void CHyperLink::Forget() {
    labelWnd = nullptr;
    hovering = false;
    underlineFont = QFont();
    displayText.clear();
    address.clear();
}
