// Chat history as the user meets it: conversations, delivery marks and unread
// counts back after a restart (a fresh store, window and contact list on the
// same file), older rows at the top of the list, and the runs that keep nothing.
#include <memory>
#include <string>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "../client_app/chatwindows.h"
#include "chathistory.h"
#include "historyrows.h"
#include "timerows.h"
#include "chatform.h"
#include "serverconnection.h"
#include "chatrowdelegate.h"
#include "chatrowmodel.h"
#include "cliententry.h"
#include "collapseview.h"
#include "collapseviewitem.h"
#include "contactlistmodel.h"
#include "config.h"
#include "deliverytracker.h"
#include "historystore.h"
#include "mainform.h"
#include "mivo_client.h"
#include "sharedlook.h"
#include "singleton.h"

// Stands in for the library's send: the ids of the requests, or a refusal.
namespace {
std::vector<std::string> g_sent;
int g_sendResult = 0;
} // namespace

extern "C" int webSocket_send(int, const char *data, int len, int, WebsocketData_Type)
{
    g_sent.emplace_back(data, size_t(len));
    return g_sendResult < 0 ? g_sendResult : len;
}

namespace {
const QString kMe = QStringLiteral("我自己");
const QString kServer = QStringLiteral("127.0.0.1:9753");

QString lastRequestId()
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(g_sent.back())).object().value("id").toString();
}

void typeAndSend(chatForm &form, const QString &text)
{
    form.findChild<QTextEdit *>("textEdit")->setPlainText(text);
    form.findChild<QPushButton *>("pushButton")->click();
}

// The rows of a window in one line: T time row, O own, P peer, then the texts.
QString kinds(const chatForm &form)
{
    QString out;
    for (int i = 0; i < form.rows()->rowCount(); ++i) {
        const ChatRow::Kind kind = form.rows()->at(i).kind;
        out += kind == ChatRow::Time ? 'T' : kind == ChatRow::Own ? 'O' : 'P';
    }
    return out;
}

QStringList texts(const chatForm &form)
{
    QStringList out;
    for (int i = 0; i < form.rows()->rowCount(); ++i) {
        if (form.rows()->at(i).kind != ChatRow::Time)
            out << form.rows()->at(i).text;
    }
    return out;
}

// The unread count on the user's contact entry, -1 when not listed.
int badge(CollapseView &view, const QString &uuid)
{
    QCoreApplication::processEvents();
    const QAbstractItemModel *model =
        view.findChild<CollapseViewItem *>()->findChild<QListView *>("listWidget")->model();
    const QModelIndexList found = model->match(model->index(0, 0), ContactListModel::UuidRole, uuid, 1,
                                               Qt::MatchExactly);
    return found.isEmpty() ? -1 : found.first().data(ContactListModel::UnreadRole).toInt();
}

HistoryRecord record(HistoryRecord::Direction direction, const QString &text, qint64 time,
                     HistoryRecord::State state = HistoryRecord::Sent)
{
    HistoryRecord r;
    r.peer = "alice";
    r.direction = direction;
    r.text = text.toUtf8();
    r.time = time;
    r.state = state;
    return r;
}
} // namespace

class TestKeptChats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void conversationComesBack();
    void keptRowsShowTheirTimeRowsAndMarks_data();
    void keptRowsShowTheirTimeRowsAndMarks();
    void ownRowStateIsKept_data();
    void ownRowStateIsKept();
    void topOfTheListLoadsOlderRows_data();
    void topOfTheListLoadsOlderRows();
    void sendingRowSettlesAfterOlderRowsLoad();
    void unreadCountsComeBack_data();
    void unreadCountsComeBack();
    void keepingNothingMakesNoFile_data();
    void keepingNothingMakesNoFile();
    void notesShowInTheStatusLine();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HistoryStore> m_store;
    std::unique_ptr<ServerConnection> m_connection;
    QString folder() const { return m_dir->filePath("history"); }
    // A fresh store on the same file, as after a restart.
    HistoryStore *restart();
};

void TestKeptChats::initTestCase()
{
    // Settings and data of this test live in a folder of its own, never the user's.
    static QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    SharedLook::setUp();
}

void TestKeptChats::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    restart();
    g_sent.clear();
    g_sendResult = 0;
    m_connection = std::make_unique<ServerConnection>();
    m_connection->setfd(7);
}

void TestKeptChats::cleanup()
{
    qDeleteAll(chatWindows());
    m_store.reset();
    MIVO_client::setfd(-1);
}

HistoryStore *TestKeptChats::restart()
{
    m_store.reset();
    m_store = std::make_unique<HistoryStore>();
    if (!m_store->open(kMe, kServer, folder()))
        qWarning() << m_store->statusText();
    return m_store.get();
}

void TestKeptChats::conversationComesBack()
{
    const QStringList said{"早上好", "line one\nline two", "<b>not bold</b>", "再见 👋"};
    {
        chatForm window("alice", "u1");
        window.setConnection(m_connection.get());
        window.setHistory(m_store.get());
        window.show();
        typeAndSend(window, said[0]);
        m_connection->delivery()->onAck(lastRequestId(), 1);
        window.ReceivedMessage(said[1]);
        window.ReceivedMessage(said[2]);
        typeAndSend(window, said[3]);
        m_connection->delivery()->onAck(lastRequestId(), 1);
        QCOMPARE(kinds(window), "TOPPO");
    }
    restart();
    chatForm again("alice", "u2");
    again.setConnection(m_connection.get());
    again.setHistory(m_store.get());
    QCOMPARE(kinds(again), "TOPPO");
    QCOMPARE(texts(again), said);
    for (int row : {1, 4})
        QVERIFY(again.rows()->at(row).delivered);
    // Another peer's window shows none of it.
    chatForm other("bob", "u3");
    other.setConnection(m_connection.get());
    other.setHistory(m_store.get());
    QCOMPARE(other.rows()->rowCount(), 0);

    // New rows follow the kept ones and are kept too.
    again.ReceivedMessage("again");
    restart();
    chatForm third("alice", "u4");
    third.setConnection(m_connection.get());
    third.setHistory(m_store.get());
    QCOMPARE(texts(third), said + QStringList{"again"});
}

void TestKeptChats::keptRowsShowTheirTimeRowsAndMarks_data()
{
    QTest::addColumn<QVector<qint64>>("times");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one row") << QVector<qint64>{1000} << "TO";
    QTest::newRow("60 s apart share a time row") << QVector<qint64>{1000, 1060, 1120} << "TOPO";
    QTest::newRow("61 s apart do not") << QVector<qint64>{1000, 1061, 1122} << "TOTPTO";
    QTest::newRow("clock going back") << QVector<qint64>{1000, 900, 1100} << "TOPTO";
}

void TestKeptChats::keptRowsShowTheirTimeRowsAndMarks()
{
    QFETCH(QVector<qint64>, times);
    QFETCH(QString, expected);
    for (int i = 0; i < times.size(); ++i) {
        m_store->append(record(i % 2 == 0 ? HistoryRecord::Own : HistoryRecord::Received,
                               QString::number(i), times[i]));
    }
    chatForm window("alice", "u1");
    window.setConnection(m_connection.get());
    window.setHistory(m_store.get());
    QCOMPARE(kinds(window), expected);
    QCOMPARE(window.rows()->at(0).stamp, QString::number(times[0]));
    QCOMPARE(window.rows()->pendingCount(), 0);
}

void TestKeptChats::ownRowStateIsKept_data()
{
    QTest::addColumn<int>("sendResult");
    QTest::addColumn<QString>("then"); // ack:N, lost, or nothing
    QTest::addColumn<int>("state");    // HistoryRecord::State once settled
    QTest::newRow("confirmed") << 0 << "ack:1" << int(HistoryRecord::Sent);
    QTest::newRow("reached nobody") << 0 << "ack:0" << int(HistoryRecord::Failed);
    QTest::newRow("connection lost first") << 0 << "lost" << int(HistoryRecord::Failed);
    QTest::newRow("not taken by the connection") << -1 << "" << int(HistoryRecord::Failed);
    QTest::newRow("program ends while sending") << 0 << "" << int(HistoryRecord::Sending);
}

void TestKeptChats::ownRowStateIsKept()
{
    QFETCH(int, sendResult);
    QFETCH(QString, then);
    QFETCH(int, state);
    g_sendResult = sendResult;
    {
        chatForm window("alice", "u1");
        window.setConnection(m_connection.get());
        window.setHistory(m_store.get());
        window.show();
        typeAndSend(window, "hello");
        // Kept before the window could show it as sent.
        const QVector<HistoryRecord> kept = m_store->lastRows("alice");
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept[0].text, QByteArray("hello"));
        QCOMPARE(kept[0].direction, HistoryRecord::Own);
        QCOMPARE(kept[0].state, sendResult < 0 ? HistoryRecord::Failed : HistoryRecord::Sending);

        if (then.startsWith("ack:"))
            m_connection->delivery()->onAck(lastRequestId(), then.mid(4).toInt());
        else if (then == "lost")
            m_connection->delivery()->connectionLost();
    }
    restart();
    QCOMPARE(int(m_store->lastRows("alice").value(0).state), state);

    // After a restart a row that did not go through offers to be sent again, and is.
    g_sendResult = 0;
    chatForm window("alice", "u2");
    window.setConnection(m_connection.get());
    window.setHistory(m_store.get());
    const ChatRow &row = window.rows()->at(1);
    QCOMPARE(row.delivered, state == HistoryRecord::Sent);
    QCOMPARE(row.failure, HistoryRows::failureOf(HistoryRecord::State(state)));
    if (state == HistoryRecord::Sent)
        return;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QListView *list = window.findChild<QListView *>("listWidget");
    const QRect rect = list->visualRect(window.rows()->index(1));
    auto *delegate = qobject_cast<ChatRowDelegate *>(list->itemDelegate());
    QVERIFY(delegate != nullptr);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.topLeft() + delegate->markRect(1).center());
    QCOMPARE(m_store->lastRows("alice").value(0).state, HistoryRecord::Sending);
    m_connection->delivery()->onAck(lastRequestId(), 1);
    QCOMPARE(m_store->lastRows("alice").value(0).state, HistoryRecord::Sent);
    QCOMPARE(m_store->lastRows("alice").size(), 1);
}

void TestKeptChats::topOfTheListLoadsOlderRows_data()
{
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("gap"); // seconds between rows
    QTest::addColumn<bool>("perPixel");
    QTest::newRow("close rows, by pixel") << 450 << 30 << true;
    QTest::newRow("close rows, by item") << 450 << 30 << false;
    QTest::newRow("far apart rows, by pixel") << 401 << 120 << true;
    QTest::newRow("exactly one page") << 200 << 30 << true;
}

void TestKeptChats::topOfTheListLoadsOlderRows()
{
    QFETCH(int, kept);
    QFETCH(int, gap);
    QFETCH(bool, perPixel);
    QStringList all;
    for (int i = 0; i < kept; ++i) {
        all << QStringLiteral("row %1").arg(i);
        m_store->append(record(i % 3 == 0 ? HistoryRecord::Own : HistoryRecord::Received, all.last(), 1000 + i * gap));
    }
    chatForm window("alice", "u1");
    window.setConnection(m_connection.get());
    QListView *list = window.findChild<QListView *>("listWidget");
    list->setVerticalScrollMode(perPixel ? QAbstractItemView::ScrollPerPixel : QAbstractItemView::ScrollPerItem);
    window.setHistory(m_store.get());
    QCOMPARE(texts(window), all.mid(kept - ChatHistory::kPageRows));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar *bar = list->verticalScrollBar();
    // Opened at the last row.
    QTRY_COMPARE(list->currentIndex().row(), window.rows()->rowCount() - 1);
    QTRY_VERIFY(bar->value() > bar->minimum());

    int pages = 1;
    while (texts(window).size() < kept) {
        // The first message, and where it is with the list at its top.
        const int before = window.rows()->rowCount();
        const int firstMessage = 1;
        const int firstMessageTop = window.rowSize(0).height();
        bar->setValue(bar->minimum());
        const int added = window.rows()->rowCount() - before;
        QVERIFY(added > 0);
        ++pages;
        const QModelIndex moved = window.rows()->index(firstMessage + added);
        QCOMPARE(window.rows()->at(moved.row()).text, all.at(kept - (pages - 1) * ChatHistory::kPageRows));
        // The view stays on the rows it showed instead of jumping to the loaded ones.
        if (perPixel)
            QCOMPARE(list->visualRect(moved).top(), firstMessageTop);
        else
            QCOMPARE(list->indexAt(QPoint(5, 1)).row(), moved.row() - 1);
    }
    QCOMPARE(texts(window), all);
    // Every time row where a fresh window would put one.
    QCOMPARE(kinds(window).count('T'), gap > TimeRows::kGapSeconds ? kept : 1);
    // At the start nothing more loads.
    const int rows = window.rows()->rowCount();
    bar->setValue(bar->maximum());
    bar->setValue(bar->minimum());
    QCOMPARE(window.rows()->rowCount(), rows);
}

void TestKeptChats::sendingRowSettlesAfterOlderRowsLoad()
{
    for (int i = 0; i < ChatHistory::kPageRows + 50; ++i)
        m_store->append(record(HistoryRecord::Received, QString::number(i), 1000 + i));
    chatForm window("alice", "u1");
    window.setConnection(m_connection.get());
    window.setHistory(m_store.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    typeAndSend(window, "sent while reading back");
    const int before = window.rows()->rowCount();
    QScrollBar *bar = window.findChild<QListView *>("listWidget")->verticalScrollBar();
    QTRY_VERIFY(bar->value() > bar->minimum());
    bar->setValue(bar->minimum());
    QCOMPARE(window.rows()->rowCount(), before + 50);

    // The confirmation finds its row where the row is now.
    m_connection->delivery()->onAck(lastRequestId(), 1);
    const int last = window.rows()->rowCount() - 1;
    QCOMPARE(window.rows()->at(last).text, "sent while reading back");
    QVERIFY(window.rows()->at(last).delivered);
    QCOMPARE(window.rows()->pendingCount(), 0);
    QCOMPARE(m_store->lastRows("alice", 1).value(0).state, HistoryRecord::Sent);
}

void TestKeptChats::unreadCountsComeBack_data()
{
    QTest::addColumn<bool>("seenBeforeRestart");
    QTest::addColumn<QString>("laterNickname");
    QTest::addColumn<int>("restored");
    QTest::newRow("waiting in a hidden window") << false << "alice" << 3;
    QTest::newRow("seen before the restart") << true << "alice" << 0;
    QTest::newRow("someone else") << false << "bob" << 0;
}

void TestKeptChats::unreadCountsComeBack()
{
    QFETCH(bool, seenBeforeRestart);
    QFETCH(QString, laterNickname);
    QFETCH(int, restored);
    const QStringList said{"one", "two", "three"};
    {
        CollapseView view(m_connection.get());
        view.setHistory(m_store.get());
        view.addCollapse(5, "u1", "alice");
        for (const QString &text : said)
            view.readMessage(WS_MESSAGE{5, "alice", "u1", text});
        QCOMPARE(view.unread("u1"), 3);
        if (seenBeforeRestart)
            view.user("u1")->window->show();
        qDeleteAll(chatWindows());
    }
    restart();
    CollapseView view(m_connection.get());
    view.setHistory(m_store.get());
    // The same person comes back under a new identifier.
    view.addCollapse(8, "u9", laterNickname);
    QCOMPARE(view.unread("u9"), restored);
    QCOMPARE(badge(view, "u9"), restored);
    if (restored == 0)
        return;
    // A second user with the name does not count the same rows again.
    view.addCollapse(9, "u10", laterNickname);
    QCOMPARE(view.unread("u10"), 0);

    // The rows that waited are in the window when it opens, and now they are read.
    QMetaObject::invokeMethod(&view, "onTalkWindowItemClicked", Q_ARG(QString, "u9"));
    chatForm *window = view.user("u9")->window;
    QVERIFY(window != nullptr && window->isVisible());
    QCOMPARE(texts(*window), said);
    QCOMPARE(view.unread("u9"), 0);
    QCOMPARE(badge(view, "u9"), 0);
    QVERIFY(restart()->unreadCounts().isEmpty());
    QVERIFY(m_store->waitingPeers().isEmpty());
}

void TestKeptChats::keepingNothingMakesNoFile_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVariant>("setting"); // history/keep; invalid: not set
    QTest::addColumn<bool>("kept");
    const QStringList plain{"chat_client"};
    const QStringList noHistory{"chat_client", ClientEntry::NO_HISTORY};
    QTest::newRow("default") << plain << QVariant() << true;
    QTest::newRow("switch") << noHistory << QVariant() << false;
    QTest::newRow("switch after host and port") << QStringList{"chat_client", "h", "1", ClientEntry::NO_HISTORY}
                                                << QVariant() << false;
    QTest::newRow("setting off") << plain << QVariant(false) << false;
    QTest::newRow("setting on, switch") << noHistory << QVariant(true) << false;
}

void TestKeptChats::keepingNothingMakesNoFile()
{
    QFETCH(QStringList, args);
    QFETCH(QVariant, setting);
    QFETCH(bool, kept);
    Singleton<Config>::getInstance()->keepAcrossRuns();
    QSettings settings;
    settings.remove("history/keep");
    if (setting.isValid())
        settings.setValue("history/keep", setting);
    QCOMPARE(ClientEntry::keepsHistory(args), kept);
    // The switch is no server argument.
    QCOMPARE(ClientEntry::serverFromArguments(args).port, args.contains("1") ? 1 : 9753);

    const QString empty = m_dir->filePath("empty");
    {
        MainForm form(3);
        form.openHistory(kMe, kServer, ClientEntry::keepsHistory(args), empty);
        form.contactList()->addCollapse(5, "u1", "alice");
        form.contactList()->readMessage(WS_MESSAGE{5, "alice", "u1", "hi"});
        QCOMPARE(form.history()->mode(), kept ? HistoryStore::Mode::Disk : HistoryStore::Mode::Off);
        form.history()->flush();
    }
    QCOMPARE(QDir(empty).exists(), kept);
    if (kept)
        QCOMPARE(QDir(empty).entryList(QDir::Files).size(), 1);
}

void TestKeptChats::notesShowInTheStatusLine()
{
    const QString path = QDir(folder()).filePath(HistoryStore::fileNameFor("damaged", kServer));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<b>this is no database</b>" + QByteArray(8192, 'x'));
    file.close();
    MainForm form(3);
    form.openHistory("damaged", kServer, true, folder());
    auto *line = form.findChild<QLabel *>("label_offline");
    QVERIFY(!line->isHidden());
    QCOMPARE(line->textFormat(), Qt::PlainText);
    QCOMPARE(line->text(), form.history()->statusText());
    QCOMPARE(form.history()->mode(), HistoryStore::Mode::Disk);
}

QTEST_MAIN(TestKeptChats)
#include "tst_keptchats.moc"
