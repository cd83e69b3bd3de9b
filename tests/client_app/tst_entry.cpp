// Start-up of chat_client: the command line and the login.
#include <QtTest>

#include "cliententry.h"

class TestEntry : public QObject
{
    Q_OBJECT
private slots:
    void serverFromArguments_data();
    void serverFromArguments();
};

void TestEntry::serverFromArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    const QString prog = "chat_client";
    QTest::newRow("none") << QStringList{prog} << "127.0.0.1" << 9753;
    QTest::newRow("two") << QStringList{prog, "192.168.1.20", "8000"} << "192.168.1.20" << 8000;
    QTest::newRow("one") << QStringList{prog, "192.168.1.20"} << "127.0.0.1" << 9753;
    QTest::newRow("three") << QStringList{prog, "192.168.1.20", "8000", "x"} << "127.0.0.1" << 9753;
    QTest::newRow("trailing letters") << QStringList{prog, "h", "8000abc"} << "h" << 8000;
    QTest::newRow("no digits") << QStringList{prog, "h", "abc"} << "h" << 0;
    QTest::newRow("blanks and sign") << QStringList{prog, "h", "  +42"} << "h" << 42;
    QTest::newRow("negative") << QStringList{prog, "h", "-5"} << "h" << -5;
    QTest::newRow("empty") << QStringList{prog, "h", ""} << "h" << 0;
    QTest::newRow("too large saturates") << QStringList{prog, "h", "99999999999999999999"} << "h" << INT_MAX;
    QTest::newRow("too small saturates") << QStringList{prog, "h", "-99999999999999999999"} << "h" << INT_MIN;
    QTest::newRow("empty host kept") << QStringList{prog, "", "1"} << "" << 1;
}

void TestEntry::serverFromArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, host);
    QFETCH(int, port);
    const ClientEntry::Server server = ClientEntry::serverFromArguments(args);
    QCOMPARE(QString::fromStdString(server.host), host);
    QCOMPARE(server.port, port);
}

QTEST_MAIN(TestEntry)
#include "tst_entry.moc"
