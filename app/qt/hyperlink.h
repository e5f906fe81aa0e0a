// Makes an existing label of a dialog a link: its text drawn in an underlined copy of the
// dialog's font, blue, red while the pointer is over it, with the hand cursor, and a release of
// the left button on it opens an address. It watches the label through an event filter and
// lets go of it when the label is destroyed.
#pragma once

#include <QFont>
#include <QObject>
#include <QString>

#include "app/homepage.h"

class QLabel;
class QPointF;

class CHyperLink : public QObject {
    Q_OBJECT

  public:
    // The longest text the link draws and takes as its address.
    static constexpr qsizetype kMaxText = kMaxLinkText;

    // False when there is no label or one is attached already.
    bool Attach(QLabel* label);
    // The label that was attached, or null.
    QLabel* Detach();
    // Draws and opens this text instead of the label's own; false, changing nothing, when it is
    // longer than kMaxText.
    bool SetAddress(const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Paint();
    void TrackHover(const QPointF& globalPosition);
    void Open();
    QString LabelText() const;
    void Forget();

    bool hovering = false;
    QLabel* labelWnd = nullptr;
    QFont underlineFont;
    QString displayText;
    QString address;
};
