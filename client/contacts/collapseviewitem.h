#ifndef COLLAPSEVIEWITEM_H
#define COLLAPSEVIEWITEM_H

#include <QList>
#include <QString>
#include <QWidget>

class LitterIem;
class QListWidgetItem;

namespace Ui {
class CollapseViewItem;
}

// Pictures 1 .. MAX_PERSON_PIC_NUM - 1 exist for contacts.
constexpr int MAX_PERSON_PIC_NUM = 9;

// One collapsible group of the contact list: a header with the title and the
// entry count, and one entry per listed user below it.
class CollapseViewItem : public QWidget
{
    Q_OBJECT
public:
    CollapseViewItem(QString title, QWidget *parent = nullptr);
    ~CollapseViewItem() override;

    LitterIem *addItem(QString uuid, QString nickname);
    void delItem(QString uuid);

    void addSubItem(QWidget *widget);
    void addSubItems(QList<QWidget *> widgets);
    void setTitleText(QString text);

    // The picture drawn for the next entry, one of 1 .. MAX_PERSON_PIC_NUM - 1.
    static int drawPictureNumber();
    static QString picturePath(int number);

signals:
    void sigTalkWindow(QString uuid);

private slots:
    void onCollapseButClick();
    void onChat(QListWidgetItem *row);

private:
    void refreshHeader();

    Ui::CollapseViewItem *ui;
    QList<LitterIem *> m_entries;
    QString m_title;
};

#endif // COLLAPSEVIEWITEM_H
