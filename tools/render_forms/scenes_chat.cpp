// Scenes of the colour picker and the chat window.
#include <QApplication>
#include <QMouseEvent>
#include <QTextBrowser>
#include <QDateTime>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTextEdit>

#include "chatrowdelegate.h"
#include "chatrowmodel.h"

#include "chatform.h"
#include "colorpickform.h"
#include "historystore.h"
#include "mivo_client.h"
#include "renderscenes.h"
#include "serverconnection.h"
#include "timerows.h"

namespace {
// The picker lives for the whole process, so the renderer gets a still of it
// rather than the instance itself (which it would delete).
QWidget *still(QWidget *window)
{
    window->show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    auto *label = new QLabel;
    label->setAttribute(Qt::WA_TranslucentBackground, true);
    label->setWindowFlags(Qt::FramelessWindowHint);
    label->setPixmap(window->grab());
    label->resize(window->size());
    window->hide();
    return label;
}

RenderScenes::Add colorPick("color_pick", [] {
    return still(Singleton<ColorPickForm>::getInstance());
});

// A still of the picker in a colour; the default is chosen again afterwards,
// so later scenes start from it.
QWidget *pickerIn(const QString &colour)
{
    ColorPickForm *picker = Singleton<ColorPickForm>::getInstance();
    emit picker->themColorChanged(colour);
    QWidget *shot = still(picker);
    emit picker->themColorChanged("rgb(22, 154, 218)");
    return shot;
}

RenderScenes::Add colorPickThemed("color_pick_themed", [] { return pickerIn("rgb(218, 67, 78)"); });

// Too light for white titles: the title text and the close cross turn dark.
RenderScenes::Add colorPickLight("color_pick_light", [] { return pickerIn("rgb(122, 197, 196)"); });

// A conversation with every kind of row: time rows, own and peer bubbles,
// wrapped text, several lines, CJK, markup shown as text, a pending send.
chatForm *conversation()
{
    auto *form = new chatForm(QString::fromUtf8("小明 <b>not bold</b>"), "uuid-render");
    const QString wrapped = "This is a longer message that does not fit on one line of the bubble, "
                            "so the painter wraps it at word boundaries inside the body.";
    form->dealMessageTime("1700000000");
    form->ReceivedMessage(QString::fromUtf8("你好！今天有空吗？"));
    form->showMsg("Hi! Yes, after five.", true);
    form->dealMessageTime("1700003600");
    form->ReceivedMessage(wrapped);
    form->showMsg(QString::fromUtf8("好的，\n我们六点见。\nSee you <i>there</i>."), true);
    form->ReceivedMessage(QString::fromUtf8("这是一段比较长的中文消息，用来看看气泡里的中文换行是否正常，"
                                            "行高和宽度是否合适，以及文字是否超出气泡。"));
    auto *list = form->findChild<QListView *>("listWidget");
    list->setCurrentIndex(list->model()->index(0, 0));
    return form;
}

RenderScenes::Add chat("chat", [] { return conversation(); });

// A peer who joined with its account's password: the mark beside the title.
RenderScenes::Add chatVerified("chat_verified", [] {
    chatForm *form = conversation();
    form->setPeerVerified(true);
    return form;
});

RenderScenes::Add chatThemed("chat_themed", [] {
    chatForm *form = conversation();
    form->onThemeColorChange("rgb(128, 77, 77)");
    auto *list = form->findChild<QListView *>("listWidget");
    list->setCurrentIndex(list->model()->index(form->rows()->rowCount() - 1, 0));
    return form;
});
// Texts that once lost characters: a last word wrapped to a line the body had
// no room for, and lines whose drawn height exceeded the measured one.
RenderScenes::Add chatNothingCut("chat_nothing_cut", [] {
    auto *form = new chatForm("alice", "uuid-render");
    form->dealMessageTime("1700000000");
    form->ReceivedMessage("alice_is_back");
    form->showMsg("alice_is_back", true);
    QString lines;
    for (int i = 0; i < 12; ++i)
        lines += QString("line %1 of a message sent as many short lines\n").arg(i + 1);
    form->ReceivedMessage(lines + "last line");
    auto *list = form->findChild<QListView *>("listWidget");
    list->setCurrentIndex(list->model()->index(0, 0));
    return form;
});
// Emoji: short rows, among words, a long run wrapped, sequences the emoji
// font joins (a flag, a skin tone, a family), and flags in runs with keycaps
// wrapped between clusters.
RenderScenes::Add chatEmoji("chat_emoji", [] {
    auto *form = new chatForm("dave", "uuid-render");
    auto emoji = [](std::initializer_list<char32_t> codes) {
        QString s;
        for (char32_t c : codes)
            s += QString::fromUcs4(&c, 1);
        return s;
    };
    form->dealMessageTime("1700000000");
    form->ReceivedMessage(emoji({0x1F600, 0x1F602, 0x1F60D}));
    form->showMsg(QString::fromUtf8("好的") + emoji({0x1F44C}) + " see you at six " + emoji({0x1F609}), true);
    QString run;
    for (int i = 0; i < 90; ++i)
        run += emoji({char32_t(0x1F600 + i % 0x40)});
    form->ReceivedMessage(run);
    form->showMsg(emoji({0x1F1E8, 0x1F1F3}) + " " + emoji({0x1F44D, 0x1F3FD}) + " "
                      + emoji({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}),
                  true);
    QString flags = "flags " + emoji({0x31, 0xFE0F, 0x20E3}) + ": ";
    const char *const countries = "CNDEFRJPUSGBITESBRINCAAUKRMXSENOFIDKNLBECHATPLPTIEGRTREGZAAR";
    for (int i = 0; i < 60; ++i) {
        const char *code = countries + 2 * (i % 30);
        flags += emoji({char32_t(0x1F1E6 + code[0] - 'A'), char32_t(0x1F1E6 + code[1] - 'A')}) + (i % 5 == 4 ? " " : "");
    }
    form->ReceivedMessage(flags);
    return form;
});

// One message still waiting for its confirmation, one the connection did not take.
RenderScenes::Add chatDelivery("chat_delivery", [] {
    auto *form = new chatForm("bob", "uuid-render");
    form->ReceivedMessage(QString::fromUtf8("在吗？"));
    form->showMsg(QString::fromUtf8("在，稍等一下。"), true);
    MIVO_client::setfd(-1);
    form->findChild<QTextEdit *>("textEdit")->setPlainText(QString::fromUtf8("这条没有发出去"));
    form->findChild<QPushButton *>("pushButton")->click();
    return form;
});

struct KeptRow
{
    HistoryRecord::Direction direction;
    const char *text;
    qint64 time;
    HistoryRecord::State state;
};

// A window for carol opened on rows an earlier run kept in folder; with
// queued, each row also carries the request and route of the send queue.
chatForm *keptConversation(const QString &folder, std::initializer_list<KeptRow> rows, bool queued = false)
{
    auto *form = new chatForm("carol", "uuid-render");
    auto *store = new HistoryStore(form);
    store->open("me", "127.0.0.1:9753", folder);
    quint64 request = 0;
    for (const KeptRow &k : rows) {
        HistoryRecord r;
        r.peer = "carol";
        r.direction = k.direction;
        r.text = QByteArray(k.text);
        r.time = k.time;
        r.state = k.state;
        if (queued) {
            r.request = ++request;
            r.route = HistoryRecord::ToNickname;
            r.target = "carol";
        }
        store->append(r);
    }
    form->setHistory(store);
    return form;
}

// A window opened on a kept conversation: rows of an earlier run with their
// time rows, one that did not go through and one the program ended on.
RenderScenes::Add chatHistory("chat_history", [] {
    static QTemporaryDir folder;
    return keptConversation(folder.path(), {
        {HistoryRecord::Received, "昨天的会议记录发你了。", 1700000000, HistoryRecord::Sent},
        {HistoryRecord::Own, "收到，谢谢！", 1700000030, HistoryRecord::Sent},
        {HistoryRecord::Own, "我晚点看。", 1700000050, HistoryRecord::Failed},
        {HistoryRecord::Received, "Are we still on for Friday?", 1700086400, HistoryRecord::Sent},
        {HistoryRecord::Own, "Yes, see you at ten.", 1700086460, HistoryRecord::Sending},
    });
});

// Kept rows of an earlier run: one the server keeps for the peer (the tray)
// and two typed while offline, waiting in the send queue (the clock).
RenderScenes::Add chatOfflineQueue("chat_offline_queue", [] {
    static QTemporaryDir folder;
    return keptConversation(folder.path(), {
        {HistoryRecord::Received, "我明天出差，晚上才上线。", 1700000000, HistoryRecord::Sent},
        {HistoryRecord::Own, "好的，资料我先发给你。", 1700000030, HistoryRecord::Stored},
        {HistoryRecord::Own, "地铁里没信号，到了再说。", 1700086400, HistoryRecord::Waiting},
        {HistoryRecord::Own, "Landing at 9, call you then.", 1700086410, HistoryRecord::Waiting},
    }, true);
});

// Scrolled back to the start while messages keep coming: the view stays and
// the new-messages button waits at the bottom edge.
RenderScenes::Add chatNewMessages("chat_new_messages", [] {
    chatForm *form = conversation();
    form->show();
    QApplication::processEvents();
    for (int i = 0; i < 8; ++i)
        form->ReceivedMessage(QString::fromUtf8("又一条消息 %1").arg(i + 1));
    QApplication::processEvents();
    auto *list = form->findChild<QListView *>("listWidget");
    list->verticalScrollBar()->setValue(0);
    form->ReceivedMessage(QString::fromUtf8("刚到的消息"));
    return form;
});

// Resized wider and taller from a corner: the rows wrap anew.
RenderScenes::Add chatWide("chat_wide", [] {
    chatForm *form = conversation();
    form->resize(1100, 700);
    return form;
});

RenderScenes::Add chatLight("chat_light", [] {
    chatForm *form = conversation();
    form->onThemeColorChange("rgb(250, 246, 230)");
    return form;
});
} // namespace

namespace {
// Time rows read on a fixed day: today, yesterday, this year, years before,
// and a new day only seconds after the last row.
RenderScenes::Add chatDates("chat_dates", [] {
    const QDateTime today = QDateTime::fromString("2026-12-17T11:45:00", Qt::ISODate);
    TimeRows::setClock([today] { return today; });
    auto *form = new chatForm("erin", "uuid-render");
    auto at = [](const char *iso) {
        return QString::number(QDateTime::fromString(QString(iso), Qt::ISODate).toSecsSinceEpoch());
    };
    const struct
    {
        const char *when;
        const char *text;
        bool own;
    } rows[] = {
        {"2025-11-02T09:15:00", "去年的消息", false},
        {"2026-12-09T11:37:00", "Eight days ago", true},
        {"2026-12-16T23:59:40", "昨天最后一条", false},
        {"2026-12-17T00:00:05", "零点刚过", true},
        {"2026-12-17T11:42:00", "Today", false},
    };
    for (const auto &r : rows) {
        form->dealMessageTime(at(r.when));
        form->dealMessage(QString::fromUtf8(r.text), at(r.when), r.own ? QNChatMessage::User_Own
                                                                       : QNChatMessage::User_Peer);
    }
    form->show();
    QApplication::processEvents();
    form->findChild<QListView *>("listWidget")->verticalScrollBar()->setValue(0);
    // Painted now, against the day above; later scenes read the real clock.
    form->grab();
    TimeRows::setClock(nullptr);
    return form;
});

// The marks of own rows: sending, confirmed (tick), handed to a server that
// never confirms (none), not sent (!).
RenderScenes::Add chatMarks("chat_marks", [] {
    auto *form = new chatForm("frank", "uuid-render");
    form->ReceivedMessage(QString::fromUtf8("收到了吗？"));
    form->showMsg(QString::fromUtf8("发送中…"), true);
    form->showMsg(QString::fromUtf8("已送达：有个小勾"), true);
    form->showMsg(QString::fromUtf8("服务器不确认：没有标记"), true);
    MIVO_client::setfd(-1);
    form->findChild<QTextEdit *>("textEdit")->setPlainText(QString::fromUtf8("没有发出去：红色感叹号"));
    form->findChild<QPushButton *>("pushButton")->click();
    // Outcomes set on the rows directly: the renderer has no server.
    auto *rows = const_cast<ChatRowModel *>(form->rows());
    rows->setDelivered(3, true);
    rows->setDelivered(4, false);
    return form;
});

QString tallText()
{
    QString text;
    for (int i = 1; i <= 60; ++i)
        text += QString::fromUtf8("第 %1 行：a tall message is read like a document, line by line.\n").arg(i);
    return text.trimmed();
}

// Inside a tall own message that failed: its "!" beside the last line in view.
RenderScenes::Add chatTallScrolled("chat_tall_scrolled", [] {
    auto *form = new chatForm("grace", "uuid-render");
    form->ReceivedMessage(QString::fromUtf8("发一段长的来"));
    MIVO_client::setfd(-1);
    form->findChild<QTextEdit *>("textEdit")->setPlainText(tallText());
    form->findChild<QPushButton *>("pushButton")->click();
    form->ReceivedMessage("ok");
    form->show();
    QApplication::processEvents();
    auto *list = form->findChild<QListView *>("listWidget");
    list->verticalScrollBar()->setValue(600);
    QApplication::processEvents();
    return form;
});

// A text too long for the server: not sent, the input kept, a line says why.
RenderScenes::Add chatOversize("chat_oversize", [] {
    auto *form = new chatForm("heidi", "uuid-render");
    auto *connection = new ServerConnection(form);
    form->setConnection(connection);
    form->ReceivedMessage(QString::fromUtf8("把全文发我"));
    form->findChild<QTextEdit *>("textEdit")->setPlainText(QString(130600, 'x'));
    form->findChild<QPushButton *>("pushButton")->click();
    return form;
});
} // namespace

namespace {
void mouse(QWidget *to, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, to->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(to, &event);
}

// Part of a message selected with the mouse; the message has a link.
RenderScenes::Add chatSelection("chat_selection", [] {
    auto *form = new chatForm("ivan", "uuid-render");
    form->ReceivedMessage(QString::fromUtf8("文档在这里：https://example.com/docs/start ，看第二节。"));
    form->ReceivedMessage("Select the middle of this sentence and copy just that part.");
    form->showMsg("mailto:ivan@example.com works too", true);
    form->show();
    QApplication::processEvents();
    auto *list = form->findChild<QListView *>("listWidget");
    auto *delegate = qobject_cast<ChatRowDelegate *>(list->itemDelegate());
    const int row = 2;
    const QPoint origin = list->visualRect(form->rows()->index(row)).topLeft() + delegate->textArea(row).topLeft();
    QWidget *port = list->viewport();
    mouse(port, QEvent::MouseButtonPress, origin + QPoint(2, 8), Qt::LeftButton);
    mouse(port, QEvent::MouseButtonRelease, origin + QPoint(2, 8), Qt::NoButton);
    auto *text = form->findChild<QTextBrowser *>("bubbleText");
    auto at = [&](int position) {
        QTextCursor cursor(text->document());
        cursor.setPosition(position);
        return text->cursorRect(cursor).center() + QPoint(1, 0);
    };
    mouse(text->viewport(), QEvent::MouseButtonPress, at(7), Qt::LeftButton);
    mouse(text->viewport(), QEvent::MouseMove, at(33), Qt::LeftButton);
    mouse(text->viewport(), QEvent::MouseButtonRelease, at(33), Qt::NoButton);
    return form;
});
} // namespace
