#ifndef COLLAPSEVIEW_H
#define COLLAPSEVIEW_H

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include "clientitem.h"
#include "wsmessage.h"

class CollapseViewItem;

namespace Ui {
class CollapseView;
}

// The contact list and the table of every user seen during the run. It owns
// the one group "在线" and creates one chat window per user, which lives for
// the rest of the run so that the conversation survives the user going away.
class CollapseView : public QWidget
{
    Q_OBJECT
public:
    CollapseView(int fd, QWidget *parent = nullptr);
    ~CollapseView() override;

    void addCollapse(int fd, QString uuid, QString nickname);
    void delCollapse(int fd, QString uuid, QString nickname);
    void readMessage(WS_MESSAGE msg);
    void onThemeColorChange(QString colorStr);

    // The record kept for an identifier, or null; for inspection only.
    const clientItem *user(const QString &uuid) const;

protected slots:
    void onTalkWindowItemClicked(QString uuid);

private:
    chatForm *createChatWindow(clientItem *record);

    Ui::CollapseView *ui;
    QList<CollapseViewItem *> m_groups;
    // Kept by value: a record is never removed while the view exists.
    QMap<QString, clientItem> m_users;
    int m_fd;
};

#endif // COLLAPSEVIEW_H
