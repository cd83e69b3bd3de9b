// chat_client's own start-up and forms against a real chat_server, with a real
// chat_console as the peer.
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include "chatform.h"
#include "chatserver.h"
#include "chatrowmodel.h"
#include "cliententry.h"
#include "collapseview.h"
#include "collapseviewitem.h"
#include "contactlistmodel.h"
#include "loginform.h"
#include "mainform.h"
#include "mivo_client.h"
#include "qnchatmessage.h"

namespace {
QString binary(const char *name)
{
    return QCoreApplication::applicationDirPath() + "/" + name;
}

// Types the name into the login dialog once it is up and presses Return.
void logInAs(const QString &name, int triesLeft = 1000)
{
    QTimer::singleShot(10, [name, triesLeft] {
        if (auto *login = qobject_cast<LoginForm *>(QApplication::activeModalWidget())) {
            login->findChild<QLineEdit *>("lineEdit_un")->setText(name);
            QTest::keyClick(login, Qt::Key_Return);
        } else if (triesLeft > 0) {
            logInAs(name, triesLeft - 1);
        }
    });
}

// Stops a child process for good, whatever state it is in.
void stop(QProcess &p)
{
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
    }
}
} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void conversationWithAConsolePeer();
};

void TestEndToEnd::conversationWithAConsolePeer()
{
    ChatServer server(binary("chat_server").toStdString(), {"--host", "127.0.0.1", "--quiet"});
    QVERIFY2(server.port() > 0, "chat_server did not report its port");
    const QString port = QString::number(server.port());

    // The client's own start-up: login, connection, main form, join, user list.
    logInAs("alice");
    const ClientEntry::Outcome out = ClientEntry::start({"chat_client", "127.0.0.1", port}, mivo_init);
    QVERIFY(out.form != nullptr);
    std::unique_ptr<MainForm> form(out.form);
    CollapseView *view = form->contactList();
    auto *header = view->findChild<CollapseViewItem *>()->findChild<QPushButton *>("pushButton");
    auto *entries = view->findChild<CollapseViewItem *>()->findChild<QListView *>("listWidget");
    QCOMPARE(header->text(), QString("在线"));

    QProcess console;
    console.setProcessChannelMode(QProcess::MergedChannels);
    console.start(binary("chat_console"), {"127.0.0.1:" + port, "bob"});
    QVERIFY2(console.waitForStarted(10000), qPrintable(console.errorString()));
    QByteArray consoleOut;
    auto consoleSaid = [&](const QString &text) {
        consoleOut += console.readAll();
        return QString::fromUtf8(consoleOut).contains(text);
    };

    QTRY_COMPARE_WITH_TIMEOUT(header->text(), QString("在线 (1/1)"), 10000);
    const QModelIndex entry = entries->model()->index(0, 0);
    QCOMPARE(entry.data(ContactListModel::NicknameRole).toString(), QString("bob"));
    const QString bob = entry.data(ContactListModel::UuidRole).toString();
    QVERIFY(!bob.isEmpty());

    console.write("to:alice;hello-from-bob\n");
    QTRY_VERIFY_WITH_TIMEOUT(view->user(bob)->chatWindow != nullptr, 10000);
    chatForm *window = view->user(bob)->chatWindow;
    QVERIFY(!window->isVisible());
    const ChatRowModel *rows = window->rows();
    auto lastText = [rows] { return rows->rowCount() > 0 ? rows->at(rows->rowCount() - 1).text : QString(); };
    QTRY_COMPARE_WITH_TIMEOUT(lastText(), QString("hello-from-bob"), 10000);
    const int received = rows->rowCount();

    const QRect r = entries->visualRect(entry);
    QTest::mouseClick(entries->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QVERIFY(window->isVisible());
    QCOMPARE(view->user(bob)->chatWindow, window);
    QCOMPARE(rows->rowCount(), received);
    QCOMPARE(window->findChild<QLabel *>("label_title")->text(), QString("bob"));

    window->findChild<QTextEdit *>("textEdit")->setPlainText("hello-from-alice");
    QTest::mouseClick(window->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(consoleSaid("hello-from-alice"), 10000);
    QVERIFY(consoleSaid("alice"));

    console.write("exit;\n");
    QVERIFY(console.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(header->text(), QString("在线 (0/0)"), 10000);
    QCOMPARE(entries->model()->rowCount(), 0);
    QVERIFY(view->user(bob)->entry == nullptr);
    QCOMPARE(view->user(bob)->chatWindow, window);

    setObj(nullptr);
    delete window;
    stop(console);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
