// The login flow of chat_client with accounts, through a server that records
// every frame: what the password field sends, the rule against sending it in
// the clear to another machine, a refusal back to the dialog, the password
// again on reconnection.
#include <functional>
#include <memory>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "cliententry.h"
#include "connectionkeeper.h"
#include "libwebsocket.h"
#include "loginform.h"
#include "mainform.h"
#include "mivo_client.h"
#include "recordingserver.h"
#include "serverconnection.h"
#include "whenmodal.h"

namespace {
// Types into the password field as a user does: focusing it selects the seed
// text, so what is typed replaces it. Null `typed` leaves the field untouched.
void logIn(LoginForm *login, const QString &typed)
{
    auto *field = login->findChild<QLineEdit *>("lineEdit_pass");
    if (!typed.isNull()) {
        login->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(login));
        QTest::mouseClick(field, Qt::LeftButton);
        QVERIFY(field->hasFocus());
        if (typed.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, typed);
    }
    QTest::mouseClick(login->findChild<QPushButton *>("pushButton_login"), Qt::LeftButton);
}

QJsonObject parsed(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The next join the server received, skipping other requests.
QJsonObject nextJoin(RecordingServer &server)
{
    for (int i = 0; i < 10; ++i) {
        const QString text = server.nextReceived();
        if (text.isNull())
            break;
        const QJsonObject request = parsed(text);
        if (request.value("stype").toString() == "join")
            return request;
    }
    return QJsonObject();
}
} // namespace

class TestLogin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void passwordFieldGoesInTheJoin_data();
    void passwordFieldGoesInTheJoin();
    void noPasswordInTheClearToAnotherMachine_data();
    void noPasswordInTheClearToAnotherMachine();
    void refusalReturnsToTheDialog();
    void reconnectionSendsThePasswordAgain();

private:
    // Logs in on the recording server with `typed` in the password field.
    MainForm *start(const QString &typed, const QString &host = "127.0.0.1");

    RecordingServer m_server;
    int m_port = 0;
    std::unique_ptr<MainForm> m_form;
};

void TestLogin::initTestCase()
{
    m_port = m_server.start();
    QVERIFY(m_port > 0);
}

void TestLogin::cleanup()
{
    if (m_form) {
        m_form->connection()->stop();
        const int fd = m_form->fd();
        m_form.reset();
        if (fd > 0)
            webSocket_close(fd);
    }
    MIVO_client::setfd(-1);
}

MainForm *TestLogin::start(const QString &typed, const QString &host)
{
    whenModal<LoginForm>([typed](LoginForm *login) { logIn(login, typed); });
    const ClientEntry::Outcome out = ClientEntry::start(
        {"chat_client", host, QString::number(m_port)},
        [](std::string h, int port) { return mivo_init(h.c_str(), port); });
    m_form.reset(out.form);
    return out.form;
}

void TestLogin::passwordFieldGoesInTheJoin_data()
{
    QTest::addColumn<QString>("typed");    // null: the field left as it came
    QTest::addColumn<QVariant>("sent");    // invalid: no "password" key at all
    QTest::newRow("typed") << "s3cret pass" << QVariant("s3cret pass");
    QTest::newRow("untouched seed") << QString() << QVariant();
    QTest::newRow("emptied") << "" << QVariant();
    QTest::newRow("to localhost by name") << "pw" << QVariant("pw");
}

void TestLogin::passwordFieldGoesInTheJoin()
{
    QFETCH(QString, typed);
    QFETCH(QVariant, sent);
    const QString host = QString(QTest::currentDataTag()) == "to localhost by name" ? "localhost" : "127.0.0.1";
    QVERIFY(start(typed, host) != nullptr);
    const QJsonObject join = nextJoin(m_server);
    QCOMPARE(join.value("message").toString(), QString("586201742"));
    QCOMPARE(join.contains("password"), sent.isValid());
    if (sent.isValid())
        QCOMPARE(join.value("password").toString(), sent.toString());
}

void TestLogin::noPasswordInTheClearToAnotherMachine_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refused");
    QTest::newRow("plain address") << "10.1.2.3" << true;
    QTest::newRow("ws scheme") << "ws://chat.example" << true;
    QTest::newRow("wss scheme") << "wss://chat.example" << false;
}

void TestLogin::noPasswordInTheClearToAnotherMachine()
{
    QFETCH(QString, host);
    QFETCH(bool, refused);
    QStringList boxes;
    int dialogs = 0;
    const auto closeBox = [&](QMessageBox *box) {
        boxes << box->text();
        box->button(QMessageBox::Ok)->click();
    };
    if (refused) {
        // The first dialog logs in with a password; after the box, the second is left with Escape.
        whenModal<LoginForm>([&](LoginForm *login) {
            ++dialogs;
            whenModal<QMessageBox>([&](QMessageBox *box) {
                closeBox(box);
                whenModal<LoginForm>([&](LoginForm *second) {
                    ++dialogs;
                    second->reject();
                });
            });
            logIn(login, "secret");
        });
    } else {
        // Logs in; the only box is the failed connection's.
        whenModal<LoginForm>([&](LoginForm *login) {
            ++dialogs;
            whenModal<QMessageBox>(closeBox);
            logIn(login, "secret");
        });
    }
    QStringList calls;
    const ClientEntry::Outcome out = ClientEntry::start({"chat_client", host, "4567"}, [&](std::string h, int) {
        calls << QString::fromStdString(h);
        return -1; // nothing listens there; only whether it was tried counts
    });
    if (refused) {
        QCOMPARE(calls, QStringList());
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains("wss://"), qPrintable(boxes[0]));
        QCOMPARE(dialogs, 2);
        QCOMPARE(out.exitValue, ClientEntry::LOGIN_REJECTED);
    } else {
        QCOMPARE(calls, QStringList{host});
        // The first line is the fixed text; the second names the address and the reason.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].section('\n', 0, 0), QString("连接服务器错误！"));
        QCOMPARE(dialogs, 1);
    }
}

void TestLogin::refusalReturnsToTheDialog()
{
    MainForm *form = start("wrong");
    QVERIFY(form != nullptr);
    QCOMPARE(nextJoin(m_server).value("password").toString(), QString("wrong"));

    QString boxText;
    bool hiddenDuringDialog = false;
    whenModal<QMessageBox>([&](QMessageBox *box) {
        boxText = box->text();
        hiddenDuringDialog = !form->isVisible();
        box->button(QMessageBox::Ok)->click();
        whenModal<LoginForm>([](LoginForm *login) {
            login->findChild<QLineEdit *>("lineEdit_un")->setText("alice");
            logIn(login, "right");
        });
    });
    // The recording server sends back what follows "say:".
    const std::string refusal =
        R"(say:{"stype":"refused","reason":"password","message":"<b>wrong</b> password"})";
    QVERIFY(webSocket_send(form->fd(), refusal.data(), int(refusal.size()), 1, WS_KIND_TEXT) >= 0);

    // The refusal is handled by the event loop; the recorded frames are read after it.
    QTRY_COMPARE_WITH_TIMEOUT(form->nickname(), QString("alice"), 15000);
    const QJsonObject again = nextJoin(m_server);
    QCOMPARE(again.value("message").toString(), QString("alice"));
    QCOMPARE(again.value("password").toString(), QString("right"));
    QVERIFY(hiddenDuringDialog);
    QVERIFY2(boxText.contains("密码") && boxText.contains("<b>wrong</b> password"), qPrintable(boxText));
    QTRY_VERIFY(form->isVisible());
    QCOMPARE(form->nickname(), QString("alice"));
}

void TestLogin::reconnectionSendsThePasswordAgain()
{
    MainForm *form = start("kept in memory");
    QVERIFY(form != nullptr);
    form->connection()->keeper()->setBackoff(Backoff(Backoff::Period(1), Backoff::Period(4), [] { return 0.0; }));
    QCOMPARE(nextJoin(m_server).value("password").toString(), QString("kept in memory"));
    // The recording server closes on "bye": the client reconnects and joins again.
    const std::string bye = "bye";
    QVERIFY(webSocket_send(form->fd(), bye.data(), int(bye.size()), 1, WS_KIND_TEXT) >= 0);
    QSignalSpy reconnected(form->connection(), &ServerConnection::sigReconnected);
    QVERIFY(reconnected.wait(15000));
    const QJsonObject again = nextJoin(m_server);
    QCOMPARE(again.value("message").toString(), QString("586201742"));
    QCOMPARE(again.value("password").toString(), QString("kept in memory"));
}

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
