#ifndef QNCHATMESSAGE_H
#define QNCHATMESSAGE_H

#include <memory>

#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;
class QMovie;
class QPaintEvent;
class QPainter;
class QTextDocument;
class WrappedText;

// One painted row of a conversation: a bubble with avatar, body, pointer and
// text for the user's own or the peer's message, or a centred time row.
// fontRect() fixes the geometry for the widget's current width; setText()
// stores the row; paintEvent() only reads what they stored. A list of many
// rows keeps one instance and has it paint each row in turn: place() and
// setRow() take a row measured before, paint() draws it.
class QNChatMessage : public QWidget
{
    Q_OBJECT
public:
    enum User_Type {
        User_None = 0,
        User_Own = 1,
        User_Peer = 2,
        User_Stamp = 3,
    };

    explicit QNChatMessage(QWidget *parent = nullptr);

    QSize fontRect(QString str);
    QSize getRealString(QString src);
    void setText(QString text, QString time, QSize allSize, User_Type userType);
    void setTextSuccess();

    // Geometry for a row that fontRect() measured before, for row width
    // `width`, without measuring again.
    void place(int width, QSize rowSize, int lineSpacing);
    // Stores a row to paint with paint(), without the spinner child or a repaint.
    void setRow(const QString &text, const QString &time, User_Type kind, bool delivered);
    // An own row that was not delivered shows a red mark where the spinner was.
    void setFailed(bool failed) { m_failed = failed; }
    // An own row the server confirmed as delivered to someone shows a small tick.
    void setConfirmed(bool confirmed) { m_confirmed = confirmed; }
    // An own row the server keeps for an addressee who is away shows a small tray.
    void setStored(bool stored) { m_stored = stored; }
    // An own row typed while offline, in the send queue, shows a small clock.
    void setWaiting(bool waiting) { m_waiting = waiting; }
    // A text with links, laid out in the text area's width, drawn instead of
    // the wrapped text (null: the wrapped text).
    void setLinked(const QTextDocument *document) { m_linked = document; }
    // The part of the row the list shows, in row coordinates (empty: all of it).
    void setShown(const QRectF &shown) { m_shown = shown; }
    // Where the spinner, the tick or the failed mark of an own row goes, in
    // row coordinates: centred beside the body, or, when the body does not
    // fit in the part shown, beside its last line in view.
    QRect markRect() const;
    // The text as fontRect() laid it out for painting (null for an empty text).
    std::shared_ptr<const WrappedText> wrappedText() const { return m_wrapped; }
    // Draws the stored row with its top left at the painter's origin. `area`
    // is the row's rectangle (a time row centres in it), `exposed` the part to
    // draw; `text` is the row's laid-out text, made here when null. An own row
    // still sending shows `spinnerFrame` where the spinner child would be.
    void paint(QPainter *painter, const QRect &area, const QRectF &exposed, const WrappedText *text,
               const QPixmap &spinnerFrame = QPixmap()) const;
    // The laid-out text of `text` for a row placed as now.
    std::shared_ptr<const WrappedText> layOutText(const QString &text) const;

    const QString &text() const { return m_text; }
    const QString &stamp() const { return m_stamp; }
    const QString &clock() const { return m_clock; }
    QSize rowSize() const { return m_rowSize; }
    User_Type kind() const { return m_kind; }
    bool delivered() const { return m_delivered; }
    int lineSpacing() const { return m_lineSpacing; }
    QRect peerAvatarRect() const { return m_peerAvatarRect; }
    QRect ownAvatarRect() const { return m_ownAvatarRect; }
    QRect peerTailRect() const { return m_peerTailRect; }
    QRect ownTailRect() const { return m_ownTailRect; }
    QRect peerFrameRect() const { return m_peerFrameRect; }
    QRect ownFrameRect() const { return m_ownFrameRect; }
    QRect peerTextRect() const { return m_peerTextRect; }
    QRect ownTextRect() const { return m_ownTextRect; }
    const QLabel *spinner() const { return m_spinner; }
    const QMovie *spinnerMovie() const { return m_spinnerMovie; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void placeRects(int width, int measuredWidth, int rowHeight);
    void drawText(QPainter *painter, const QRect &rect, const QRectF &exposed, const WrappedText *text,
                  const QColor &ink) const;
    const QRect &textRect() const;

    QString m_text;
    QString m_stamp;
    QString m_clock;
    QSize m_rowSize{-1, -1};
    User_Type m_kind = User_None;

    int m_frameMaxWidth = 0;
    int m_textMaxWidth = 0;
    int m_sideSpace = 174;
    int m_lineSpacing = 0;

    QRect m_peerAvatarRect;
    QRect m_ownAvatarRect;
    QRect m_peerTailRect;
    QRect m_ownTailRect;
    QRect m_peerFrameRect;
    QRect m_ownFrameRect;
    QRect m_peerTextRect;
    QRect m_ownTextRect;

    QPixmap m_peerAvatar;
    QPixmap m_ownAvatar;
    bool m_failed = false;
    bool m_confirmed = false;
    bool m_stored = false;
    bool m_waiting = false;
    const QTextDocument *m_linked = nullptr;
    QRectF m_shown;
    QLabel *m_spinner = nullptr;
    QMovie *m_spinnerMovie = nullptr;
    bool m_delivered = false;
    std::shared_ptr<const WrappedText> m_wrapped;
    bool m_narrow = true;
};

#endif // QNCHATMESSAGE_H
