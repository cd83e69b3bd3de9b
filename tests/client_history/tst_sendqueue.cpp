// Texts typed while offline, through a real WebSocket to the recording peer:
// they wait in the history with a clock mark, survive a restart, go out in
// order with their first ids after the join, leave the queue with their ack
// (the stored mark staying after a restart) and go again after a loss.
#include <memory>

#include <QHelpEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolTip>
#include <QtTest>

#include "../client_base/recordingserver.h"
#include "chatform.h"
#include "chatrowdelegate.h"
#include "chatrowmodel.h"
#include "deliverytracker.h"
#include "historystore.h"
#include "libwebsocket.h"
#include "mivo_client.h"
#include "roomform.h"
#include "sendqueue.h"
#include "serverconnection.h"

namespace {
const QString kMe = QStringLiteral("我自己");
const QString kServer = QStringLiteral("127.0.0.1:1");

QJsonObject parsed(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

void typeAndSend(chatForm &form, const QString &text)
{
    form.findChild<QTextEdit *>("textEdit")->setPlainText(text);
    form.findChild<QPushButton *>("pushButton")->click();
}

// What the user sees at an own row's mark, scrolled into view: its tooltip ("" for none), after
// checking that something is painted there and that it is not the red "!".
QString markAt(chatForm &form, int row)
{
    auto *view = form.findChild<QListView *>("listWidget");
    auto *delegate = qobject_cast<ChatRowDelegate *>(view->itemDelegate());
    // Where the user scrolls to read it.
    view->scrollTo(form.rows()->index(row));
    QCoreApplication::processEvents();
    const QRect rect = view->visualRect(form.rows()->index(row));
    if (!view->viewport()->rect().contains(rect))
        return "row not in view";
    const QPoint mark = rect.topLeft() + delegate->markRect(row).center();
    const QImage shot = view->viewport()->grab().toImage();
    const QRect area(mark - QPoint(6, 6), QSize(12, 12));
    bool inked = false;
    bool red = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            red = red || (c.red() > 180 && c.green() < 90 && c.blue() < 90);
            inked = inked || c != shot.pixelColor(area.topLeft());
        }
    }
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, mark, view->viewport()->mapToGlobal(mark));
    QCoreApplication::sendEvent(view->viewport(), &help);
    const QString tip = QToolTip::isVisible() ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText()
                                              : QString();
    QToolTip::hideText();
    return QString(inked ? "" : "[nothing painted]") + (red ? "[red]" : "") + tip;
}
} // namespace

class TestSendQueue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void offlineTextsWaitSurviveRestartAndGoInOrder();
    void queuedTextsGoWhereTheyWereTyped();

private:
    // A new run of the program: store, connection and the window for alice.
    void restart();
    // Connects to the recording peer and joins; returns the requests it got after the join.
    void connectAndJoin();
    QJsonObject nextRequest();
    void ack(const QString &id, const QByteArray &rest);

    RecordingServer m_server;
    int m_port = 0;
    QTemporaryDir m_dir;
    std::unique_ptr<chatForm> m_window;
    std::unique_ptr<HistoryStore> m_store;
    std::unique_ptr<ServerConnection> m_connection;
};

void TestSendQueue::initTestCase()
{
    m_port = m_server.start();
    QVERIFY2(m_port > 0, "the recording server did not start");
    QVERIFY(m_dir.isValid());
}

void TestSendQueue::cleanup()
{
    setObj(nullptr);
    MIVO_client::setfd(-1);
}

void TestSendQueue::restart()
{
    m_window.reset();
    m_store.reset();
    setObj(nullptr);
    MIVO_client::setfd(-1);
    m_connection = std::make_unique<ServerConnection>();
    setObj(m_connection.get());
    m_store = std::make_unique<HistoryStore>();
    m_store->queue()->setConnection(m_connection.get());
    QVERIFY(m_store->open(kMe, kServer, m_dir.path()));
    m_window = std::make_unique<chatForm>("alice", "u-alice-old");
    m_window->setPeerVerified(true);
    m_window->setConnection(m_connection.get());
    m_window->setHistory(m_store.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestSendQueue::connectAndJoin()
{
    const int fd = mivo_init("127.0.0.1", m_port);
    QVERIFY(fd >= 1);
    QVERIFY(!m_server.next("OPEN").isNull());
    m_connection->setfd(fd);
    m_connection->join(kMe.toStdString());
    QCOMPARE(parsed(m_server.nextReceived()).value("stype").toString(), QString("join"));
}

QJsonObject TestSendQueue::nextRequest()
{
    // The queue starts a turn after the join.
    QCoreApplication::processEvents();
    return parsed(m_server.nextReceived());
}

// The recording peer sends the ack back to us.
void TestSendQueue::ack(const QString &id, const QByteArray &rest)
{
    const QByteArray ask = "say:{\"stype\":\"ack\",\"id\":\"" + id.toUtf8() + "\"," + rest + "}";
    QVERIFY(webSocket_send(m_connection->fd(), ask.constData(), ask.size(), 1, WS_KIND_TEXT) >= 0);
    QVERIFY(!m_server.nextReceived().isNull());
}

void TestSendQueue::offlineTextsWaitSurviveRestartAndGoInOrder()
{
    const QString waitingNote = SendQueue::waitingNote();
    const QString storedNote = DeliveryTracker::storedNote();
    restart();
    // Never connected: every text waits, with the clock mark and its note.
    const QStringList said{"one", "two", "three"};
    for (const QString &text : said)
        typeAndSend(*m_window, text);
    QCOMPARE(m_window->rows()->rowCount(), 4);
    QCoreApplication::processEvents();
    for (int row = 1; row <= 3; ++row) {
        QVERIFY(m_window->rows()->at(row).waiting);
        QCOMPARE(markAt(*m_window, row), waitingNote);
    }
    QCOMPARE(m_window->rows()->pendingCount(), 0);

    // A new run still shows them waiting, and a text typed now waits behind them.
    restart();
    QCOMPARE(m_window->rows()->rowCount(), 4);
    typeAndSend(*m_window, "four");
    QCoreApplication::processEvents();
    for (int row = 1; row <= 4; ++row)
        QCOMPARE(markAt(*m_window, row), waitingNote);
    const QVector<HistoryRecord> queued = m_store->waitingRows(0, 10);
    QCOMPARE(queued.size(), 4);

    // After the join they go out in order, each with the id it got when typed.
    connectAndJoin();
    QStringList ids;
    for (int i = 0; i < 4; ++i) {
        const QJsonObject got = nextRequest();
        QCOMPARE(got.value("stype").toString(), QString("to"));
        QCOMPARE(got.value("to").toString(), QString("alice"));
        QCOMPARE(got.value("message").toString(), QString((said + QStringList{"four"})[i]));
        QCOMPARE(got.value("id").toString(), QString::number(queued[i].request));
        ids << got.value("id").toString();
    }
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 4);
    // Sent, not acknowledged: still waiting.
    QCOMPARE(markAt(*m_window, 1), waitingNote);

    // Each leaves the queue with its ack and shows what live sends show.
    ack(ids[0], "\"count\":1");
    ack(ids[1], "\"count\":0,\"stored\":1");
    ack(ids[2], "\"count\":0");
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->rows()->at(3).waiting, 15000);
    QVERIFY(m_window->rows()->at(1).confirmed);
    QVERIFY(m_window->rows()->at(2).stored);
    QVERIFY(!m_window->rows()->at(3).failure.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(markAt(*m_window, 2), storedNote);
    QVERIFY(markAt(*m_window, 3).contains("[red]"));
    QCOMPARE(markAt(*m_window, 4), waitingNote);

    // The connection ends before the last ack: it waits, and goes again with its id after the next join.
    const QByteArray bye("bye");
    QVERIFY(webSocket_send(m_connection->fd(), bye.constData(), bye.size(), 1, WS_KIND_TEXT) >= 0);
    QVERIFY(!m_server.nextReceived().isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!m_connection->online(), 15000);
    QCOMPARE(markAt(*m_window, 4), waitingNote);
    typeAndSend(*m_window, "five");
    connectAndJoin();
    QJsonObject again = nextRequest();
    QCOMPARE(again.value("message").toString(), QString("four"));
    QCOMPARE(again.value("id").toString(), ids[3]);
    const QJsonObject fifth = nextRequest();
    QCOMPARE(fifth.value("message").toString(), QString("five"));
    ack(ids[3], "\"count\":1");
    ack(fifth.value("id").toString(), "\"count\":1");
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->rows()->at(5).waiting, 15000);
    QVERIFY(m_store->waitingRows(0, 10).isEmpty());

    // Online with nothing queued: a text goes at once, not through the queue.
    typeAndSend(*m_window, "live");
    QCOMPARE(nextRequest().value("message").toString(), QString("live"));
    QVERIFY(!m_window->rows()->at(6).waiting);

    // After a restart every row shows the outcome it had; the stored mark stays.
    restart();
    QCoreApplication::processEvents();
    QCOMPARE(m_window->rows()->rowCount(), 7);
    QCOMPARE(markAt(*m_window, 2), storedNote);
    QVERIFY(markAt(*m_window, 3).contains("[red]"));
    for (int row : {1, 4, 5})
        QVERIFY(m_window->rows()->at(row).delivered && m_window->rows()->at(row).failure.isEmpty());
    QVERIFY(m_store->waitingRows(0, 10).isEmpty());
}

void TestSendQueue::queuedTextsGoWhereTheyWereTyped()
{
    restart();
    RoomForm room("大厅", m_connection.get());
    room.setHistory(m_store.get());
    RoomForm everyone(QString(), m_connection.get());
    everyone.setHistory(m_store.get());
    typeAndSend(room, "to the room");
    typeAndSend(*m_window, "to alice");
    typeAndSend(everyone, "to everyone");
    for (chatForm *form : {static_cast<chatForm *>(&room), m_window.get(), static_cast<chatForm *>(&everyone)})
        QVERIFY(form->rows()->at(form->rows()->rowCount() - 1).waiting);

    connectAndJoin();
    const QStringList expected{R"(toroom room=大厅 to the room)", "to to=alice to alice", "toall  to everyone"};
    QStringList got;
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject r = nextRequest();
        got << r.value("stype").toString() + " "
                + (r.contains("room") ? "room=" + r.value("room").toString()
                                      : r.contains("to") ? "to=" + r.value("to").toString() : QString())
                + " " + r.value("message").toString();
        ids << r.value("id").toString();
    }
    QCOMPARE(got, expected);
    ack(ids[0], "\"count\":2");
    ack(ids[2], "\"count\":5");
    QTRY_VERIFY_WITH_TIMEOUT(!everyone.rows()->at(everyone.rows()->rowCount() - 1).waiting, 15000);
    QVERIFY(room.rows()->at(room.rows()->rowCount() - 1).confirmed);
    QVERIFY(m_window->rows()->at(m_window->rows()->rowCount() - 1).waiting);
    QCOMPARE(m_store->waitingRows(0, 10).size(), 1);
    const QByteArray bye("bye");
    QVERIFY(webSocket_send(m_connection->fd(), bye.constData(), bye.size(), 1, WS_KIND_TEXT) >= 0);
    QVERIFY(!m_server.nextReceived().isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!m_connection->online(), 15000);
}

QTEST_MAIN(TestSendQueue)
#include "tst_sendqueue.moc"
