#ifndef COLLAPSEVIEWITEM_H
#define COLLAPSEVIEWITEM_H

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QTimer>
#include <QWidget>

class ContactListModel;
class LitterIem;

namespace Ui {
class CollapseViewItem;
}

// Pictures 1 .. MAX_PERSON_PIC_NUM - 1 exist for contacts.
constexpr int MAX_PERSON_PIC_NUM = 9;

// One collapsible group of the contact list: a header with the title and the
// number of people listed, and one row per user below it. Rows are records
// in a model, painted by one LitterIem; additions and removals in a burst
// reach the list, its height and the header together, once per burst.
class CollapseViewItem : public QWidget
{
    Q_OBJECT
public:
    CollapseViewItem(QString title, QWidget *parent = nullptr);
    ~CollapseViewItem() override;

    // Lists the user, or renames them if already listed; returns the entry
    // that paints the user's row.
    LitterIem *addItem(QString uuid, QString nickname, bool verified = false);
    // The same with the picture given (1 .. MAX_PERSON_PIC_NUM - 1) for a
    // new row; 0 draws one.
    LitterIem *addItemWithPicture(const QString &uuid, const QString &nickname, int picture, bool verified);
    bool contains(const QString &uuid) const;
    // The picture of the user's row; 0 when not listed.
    int picture(const QString &uuid) const;
    // The identifier of the first user row the filter shows; empty if none.
    QString firstShown();
    void delItem(QString uuid);

    void addSubItem(QWidget *widget);
    void addSubItems(QList<QWidget *> widgets);
    void setTitleText(QString text);

    // The badge count and bold nickname of the user's row; 0 clears them.
    void setUnread(const QString &uuid, int count);
    // Shows only users whose nickname holds text (case-insensitive); the
    // header keeps counting everyone listed.
    void setFilter(const QString &text);
    void setThemeColor(const QString &colorStr);

    // Brings rows, height and header up to date now instead of at the end of
    // the burst.
    void flush();

    // The picture drawn for the next entry, one of 1 .. MAX_PERSON_PIC_NUM - 1.
    static int drawPictureNumber();
    static QString picturePath(int number);

signals:
    void sigTalkWindow(QString uuid);

private slots:
    void onCollapseButClick();
    void onChat(const QModelIndex &row);

private:
    void scheduleFlush();
    void selectNewest();
    void refreshHeader();
    void fitListToRows();

    Ui::CollapseViewItem *ui;
    ContactListModel *m_model;
    LitterIem *m_entry;  // paints every row; never shown itself
    LitterIem *m_unreadEntry;  // the same for rows with unread messages
    QString m_title;
    QTimer m_flushTimer;
    bool m_headerDirty = false;
    int m_widgetRows = 0;
    int m_widgetRowsHeight = 0;
};

#endif // COLLAPSEVIEWITEM_H
