// The chat window: rows, time rows, sending and restyling.
#include <string>
#include <vector>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <json/value.h>

#include "chatform.h"
#include "mivo_client.h"
#include "mivojson.h"
#include "qnchatmessage.h"
#include "sharedlook.h"

// Stands in for the library's send so the test sees every request.
namespace {
struct SentFrame
{
    int fd;
    std::string data;
    int flag;
    int kind;
};
std::vector<SentFrame> g_sent;
int g_sendResult = 0;
} // namespace

extern "C" int webSocket_send(int fd, const char *data, int len, int flag, WebsocketData_Type kind)
{
    g_sent.push_back({fd, std::string(data, size_t(len)), flag, int(kind)});
    return g_sendResult < 0 ? g_sendResult : len;
}

namespace {
QNChatMessage *rowAt(chatForm &form, int row)
{
    auto *list = form.findChild<QListWidget *>("listWidget");
    return qobject_cast<QNChatMessage *>(list->itemWidget(list->item(row)));
}

QListWidget *listOf(chatForm &form)
{
    return form.findChild<QListWidget *>("listWidget");
}
} // namespace

class TestChatForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { SharedLook::setUp(); }
    void init();
    void titleIsPlainNickname();
    void firstMessageAddsTimeRow_data();
    void firstMessageAddsTimeRow();
    void timeRowRule_data();
    void timeRowRule();
    void emptyReceivedTextAddsNothing();
    void send_data();
    void send();
    void twoQuickSendsShareATimeRow();
    void themeRestylesCentralWidgetOnly();
    void closeOnlyHides();
};

void TestChatForm::init()
{
    g_sent.clear();
    g_sendResult = 0;
    MIVO_client::setfd(7);
}

void TestChatForm::titleIsPlainNickname()
{
    const QString nickname = "<b>bob</b>&amp;";
    chatForm form(nickname, "uuid-1");
    auto *title = form.findChild<QLabel *>("label_title");
    QCOMPARE(title->text(), nickname);
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(form.peerUuid(), QString("uuid-1"));
    QCOMPARE(form.windowTitle(), QString::fromUtf8("聊天"));
    QCOMPARE(form.size(), QSize(770, 570));
    QVERIFY(form.parent() == nullptr);
    QVERIFY(form.findChild<QWidget *>("char_main_form")->styleSheet().contains("#chat_main_top"));
}

void TestChatForm::firstMessageAddsTimeRow_data()
{
    QTest::addColumn<bool>("sending");
    QTest::addColumn<int>("kind");
    QTest::newRow("received") << false << int(QNChatMessage::User_Peer);
    QTest::newRow("own") << true << int(QNChatMessage::User_Own);
}

void TestChatForm::firstMessageAddsTimeRow()
{
    QFETCH(bool, sending);
    QFETCH(int, kind);
    chatForm form("bob", "u");
    form.showMsg("hello", sending);

    QListWidget *list = listOf(form);
    QCOMPARE(list->count(), 2);
    QNChatMessage *stamp = rowAt(form, 0);
    QCOMPARE(stamp->kind(), QNChatMessage::User_Stamp);
    QCOMPARE(list->item(0)->sizeHint(), QSize(770, 40));
    QCOMPARE(stamp->size(), QSize(770, 40));

    QNChatMessage *bubble = rowAt(form, 1);
    QCOMPARE(int(bubble->kind()), kind);
    QCOMPARE(bubble->text(), QString("hello"));
    QCOMPARE(bubble->stamp(), stamp->stamp());
    QCOMPARE(bubble->width(), 770);
    // The window's 9-point rule for every widget does not reach the bubbles.
    QCOMPARE(bubble->font().pointSize(), 12);
    QCOMPARE(bubble->font().family(), QString("MicrosoftYaHei"));
    QCOMPARE(list->item(1)->sizeHint(), bubble->rowSize());
    QCOMPARE(list->currentRow(), 1);
}

void TestChatForm::timeRowRule_data()
{
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("next");
    QTest::addColumn<int>("rows");
    QTest::newRow("60 s later") << "1000" << "1060" << 1;
    QTest::newRow("61 s later") << "1000" << "1061" << 2;
    QTest::newRow("earlier") << "1000" << "940" << 1;
    QTest::newRow("unparsable last reads as 0") << "later" << "61" << 2;
}

void TestChatForm::timeRowRule()
{
    QFETCH(QString, last);
    QFETCH(QString, next);
    QFETCH(int, rows);
    chatForm form("bob", "u");
    form.dealMessageTime(last);
    QCOMPARE(listOf(form)->count(), 1);
    form.dealMessageTime(next);
    QCOMPARE(listOf(form)->count(), rows);
    QCOMPARE(rowAt(form, rows - 1)->stamp(), rows == 2 ? next : last);
}

void TestChatForm::emptyReceivedTextAddsNothing()
{
    chatForm form("bob", "u");
    form.ReceivedMessage(QString());
    QCOMPARE(listOf(form)->count(), 0);
    form.ReceivedMessage("hi <i>there</i>");
    QCOMPARE(listOf(form)->count(), 2);
    form.ReceivedMessage(QString());
    QCOMPARE(listOf(form)->count(), 2);
    QCOMPARE(rowAt(form, 1)->text(), QString("hi <i>there</i>"));
    QCOMPARE(rowAt(form, 1)->kind(), QNChatMessage::User_Peer);
}

void TestChatForm::send_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sendResult");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("handed over") << QString::fromUtf8("你好\nworld") << 0 << true;
    QTest::newRow("empty text is sent too") << QString() << 0 << true;
    QTest::newRow("send failed keeps the spinner") << "hello" << -1 << false;
}

void TestChatForm::send()
{
    QFETCH(QString, text);
    QFETCH(int, sendResult);
    QFETCH(bool, delivered);
    g_sendResult = sendResult;
    chatForm form(QString::fromUtf8("小明"), "u");
    form.show();
    form.findChild<QTextEdit *>("textEdit")->setPlainText(text);
    form.findChild<QPushButton *>("pushButton")->click();

    QCOMPARE(g_sent.size(), size_t(1));
    QCOMPARE(g_sent[0].fd, 7);
    QCOMPARE(g_sent[0].flag, 1);
    QCOMPARE(g_sent[0].kind, int(WS_KIND_TEXT));
    Json::Value request;
    QVERIFY(MivoJson::parse(g_sent[0].data.c_str(), request));
    // Addressed to the peer's identifier, never to a nickname others may share.
    QCOMPARE(request.getMemberNames(), (std::vector<std::string>{"id", "message", "stype", "toUUID"}));
    QCOMPARE(request["stype"].asString(), std::string("toUUID"));
    QCOMPARE(request["toUUID"].asString(), std::string("u"));
    QCOMPARE(QString::fromStdString(request["message"].asString()), text);

    QVERIFY(form.findChild<QTextEdit *>("textEdit")->toPlainText().isEmpty());
    QListWidget *list = listOf(form);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentRow(), 1);
    QNChatMessage *own = rowAt(form, 1);
    QCOMPARE(own->kind(), QNChatMessage::User_Own);
    QCOMPARE(own->text(), text);
    QCOMPARE(own->delivered(), delivered);
    QCOMPARE(own->spinner()->isVisibleTo(own), !delivered);
}

void TestChatForm::twoQuickSendsShareATimeRow()
{
    g_sendResult = -1;
    chatForm form("bob", "u");
    for (const char *text : {"one", "two"}) {
        form.findChild<QTextEdit *>("textEdit")->setPlainText(text);
        form.findChild<QPushButton *>("pushButton")->click();
    }
    QCOMPARE(listOf(form)->count(), 3);
    QCOMPARE(rowAt(form, 0)->kind(), QNChatMessage::User_Stamp);
    for (int row : {1, 2}) {
        QCOMPARE(rowAt(form, row)->kind(), QNChatMessage::User_Own);
        QVERIFY(rowAt(form, row)->spinner()->isVisibleTo(rowAt(form, row)));
    }
    QCOMPARE(listOf(form)->currentRow(), 2);
}

void TestChatForm::themeRestylesCentralWidgetOnly()
{
    chatForm form("bob", "u");
    auto *frame = form.findChild<QWidget *>("char_main_form");
    const QString formSheet = frame->styleSheet();
    form.onThemeColorChange("rgb(49, 166, 107)");
    QCOMPARE(form.findChild<QWidget *>("centralwidget")->styleSheet(),
             QString("#centralwidget{background-color:rgb(49, 166, 107);}"));
    QCOMPARE(frame->styleSheet(), formSheet);
    QCOMPARE(form.styleSheet(), QString());
}

void TestChatForm::closeOnlyHides()
{
    QPointer<chatForm> form = new chatForm("bob", "u");
    form->ReceivedMessage("kept");
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    form->findChild<QPushButton *>("pushButton_close")->click();
    QVERIFY(!form->isVisible());
    QCoreApplication::processEvents();
    QVERIFY(!form.isNull());
    QCOMPARE(listOf(*form)->count(), 2);
    form->ReceivedMessage("while hidden");
    QCOMPARE(listOf(*form)->count(), 3);
    delete form;
}

QTEST_MAIN(TestChatForm)
#include "tst_chatform.moc"
