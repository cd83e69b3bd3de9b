#ifndef CHATFORM_H
#define CHATFORM_H

#include <QPointer>
#include <QString>

#include "chatrow.h"
#include "deliverytracker.h"
#include "historyrecord.h"
#include "moveableframelessdialgo.h"
#include "qnchatmessage.h"
#include "serverconnection.h"

class BubbleTextView;
class ChatHistory;
class ChatRowDelegate;
class ChatRowModel;
class HistoryStore;
class QKeyEvent;
class QListView;
class QLabel;
class QMenu;
class QMouseEvent;
class QPushButton;
class QMovie;

namespace Ui {
class chatForm;
}

// The conversation with one peer: a list of painted rows (bubbles and time
// rows), an input box and a send button. Closing only hides the window; its
// rows stay for when it is shown again. Rows are records in a model, painted
// by a delegate, so a window with many rows adds one as fast as an empty one.
class chatForm : public MoveableFramelessDialgo
{
    Q_OBJECT
public:
    chatForm(QString nickname, QString uuid, QWidget *parent = nullptr);
    ~chatForm() override;

    // at: when it was said (seconds since the epoch); 0 for now.
    void showMsg(QString text, bool sending, qint64 at = 0);
    void dealMessageTime(QString curMsgTime);
    void dealMessage(QString text, QString time, QNChatMessage::User_Type type);

    // A row's size as the list shows it (test hook).
    QSize rowSize(int row) const;

    // The rows shown, in order.
    const ChatRowModel *rows() const { return m_rows; }

    const QString &peerUuid() const { return m_peerUuid; }
    // The address of sends; a peer who comes back after a reconnection has a new one.
    void setPeerUuid(const QString &uuid);
    // The peer's current nickname, shown in the title and used as the address of sends.
    void setPeerNickname(const QString &nickname);
    // The peer joined with its account's password: a mark beside the title,
    // and its conversation kept under the account, apart from namesakes.
    void setPeerVerified(bool verified);
    bool peerVerified() const { return m_peerVerified; }
    // The key a conversation is kept under: the nickname of an unverified
    // peer, a form no nickname can take for an account.
    static QString historyKey(const QString &nickname, bool verified);
    QString peerNickname() const;

    // Sends on connection and follows what became of each message; without
    // one nothing is sent and an own message shows as not sent.
    void setConnection(ServerConnection *connection);

    // Keeps every row added from now on in store (null: none) and shows the
    // peer's last rows kept there; earlier ones load when the list reaches the top.
    void setHistory(HistoryStore *store);
    // Puts the page of kept rows before the first shown above it, leaving the
    // rows in view where they are; returns how many rows were added.
    int loadOlderRows();

public slots:
    // sentAt: when the server received it (seconds since the epoch), for a
    // text kept while this user was away; 0 for now.
    void ReceivedMessage(QString text, qint64 sentAt = 0);
    // A group's text: shown with the sender's name above the bubble.
    void receivedFrom(const QString &sender, const QString &text);
    void onThemeColorChange(QString colorStr) override;

protected:
    // Where an own text goes, with request id or a new one when 0; a group
    // window sends to its group.
    virtual ServerConnection::Sent send(const QString &text, quint64 id = 0);
    // The bytes send would put on the wire for text with id (0: the next);
    // the connection is set.
    virtual qint64 requestBytes(const QString &text, quint64 id) const;
    // Where a text typed while offline goes once connected: the peer's
    // nickname, or for a group window its group.
    virtual HistoryRecord::Route route(QString *target) const;
    // Keeps rows under key instead of the peer's nickname (a group's rows).
    void keepHistoryAs(const QString &key);
    // For a group window's additions: the title bar (its buttons sit before
    // the close button) and the list of rows (panels float over its right side).
    void addTitleButton(QPushButton *button);
    QListView *rowView() const;
    // Rows wrap to leave `pixels` at the right free for such a panel (0: none).
    void narrowRows(int pixels);
    ServerConnection *connection() const { return m_connection; }

    QWidget *getDragnWidget() override;
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *e) override;

private slots:
    void doClose();
    void on_pushButton_clicked();

private:
    bool m_peerVerified = false;
    void addRow(const QString &text, const QString &time, ChatRow::Kind kind, const QString &sender = QString());
    // The first outcome of sending row's text.
    void follow(int row, const ServerConnection::Sent &sent);
    void showRow(const QString &text, bool sending, const QString &sender, qint64 at = 0);
    // Why text is too long for the server to take (with id, or the next), or empty.
    QString oversize(const QString &text, quint64 id = 0) const;
    void onSettled(quint64 id, DeliveryTracker::Outcome outcome);
    // A text of the send queue got its outcome.
    void onLeftQueue(quint64 id, DeliveryTracker::Outcome outcome);
    // Shows text as typed while offline and puts it in the send queue.
    void queueRow(const QString &text);
    void settleRow(int row, DeliveryTracker::Outcome outcome);
    void resend(int row);
    void makeLastRowCurrent();
    // Lays the rows out again after sizes changed, keeping what is in view.
    void relayOutInPlace();
    void queueScrollToBottom();
    // Rows arrived while the user reads further up.
    void showNewRowsButton();
    void placeNewRowsButton();
    // Back to the newest row, and following new rows again.
    void followNewRows();
    void onScrolled(int value);
    void animatePendingRows();
    void onListScrolled(int value);
    // Enter sends, Shift+Enter breaks the line; true when the key was used.
    bool inputKey(QKeyEvent *key);
    // Arrows, page keys, Home and End scroll the list by pixel; true when used.
    bool scrollKey(QKeyEvent *key);
    void refreshMarks(int value);
    // A press on a message's text opens it in place for selecting and links;
    // true when the event was taken.
    bool textMouse(QMouseEvent *mouse);
    void closeRowText();
    void showRowMenu(const QPoint &pos);
    // Puts a message row's text on the clipboard as it was received or sent.
    void copyRow(int row);

    Ui::chatForm *ui;
    QString m_peerUuid;
    ChatRowModel *m_rows;
    QMovie *m_spinner;
    ChatRowDelegate *m_delegate;
    ChatHistory *m_history;
    QPointer<ServerConnection> m_connection;
    bool m_loadingOlder = false;
    bool m_scrollQueued = false;
    bool m_relayoutQueued = false;
    int m_scrollValue = 0; // the list's scroll position before the latest step
    // The view shows the newest row and moves with new ones; false once the
    // user scrolls up, until they are back at the bottom.
    bool m_following = true;
    QPushButton *m_newRowsButton;
    QLabel *m_sizeNote;
    BubbleTextView *m_rowText;
    bool m_pressOnRowText = false; // the press that opened it goes on to it
    QMenu *m_rowMenu;
    int m_menuRow = -1; // the row the menu was opened on
};

#endif // CHATFORM_H
