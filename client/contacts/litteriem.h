#ifndef LITTERIEM_H
#define LITTERIEM_H

#include <QImage>
#include <QString>
#include <QWidget>

class QPainter;

namespace Ui {
class LitterIem;
}

// One contact entry: the user's picture, nickname and signature line. A
// contact group keeps one, hidden, and paints every row through it.
class LitterIem : public QWidget
{
    Q_OBJECT
public:
    LitterIem(QString picturePath, QWidget *parent = nullptr);
    ~LitterIem() override;

    void displayNickname(QString nickname);
    // The mark beside the nickname of a user who joined with the password of
    // the account it names; nothing else of the row changes.
    void displayVerified(bool verified);
    void displayPicture(const QString &picturePath);
    // The nickname in bold while the user has messages not seen yet. Restyles
    // the label: an entry that paints many rows keeps one state.
    void displayUnread(bool unread);
    void setUUID(QString uuid);
    bool isUUID(QString uuid) const;

    // Draws the entry as it shows now into rect, with its own widgets and
    // style sheets, highlighted as under the mouse when hovered.
    void paint(QPainter *painter, const QRect &rect, bool hovered);

private:
    void layOut();

    Ui::LitterIem *ui;
    QString m_uuid;
    QString m_picturePath;
    QImage m_buffer;
    bool m_layoutDirty = true;
};

#endif // LITTERIEM_H
