// Scenes of the login dialog and the main form with its contact list.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "chatform.h"
#include "collapseview.h"
#include "collapseviewitem.h"
#include "connectionkeeper.h"
#include "loginform.h"
#include "mainform.h"
#include "mivo_client.h"
#include "mivo_event.h"
#include "roomform.h"
#include "roomsview.h"
#include "serverconnection.h"

#include "renderscenes.h"
#include "systemtray.h"

namespace {
struct Person
{
    const char *uuid;
    const char *nickname;
};

const Person people[] = {
    {"5b1f0c2e", "小明"},
    {"9a77d310", "Alice"},
    {"c03e4b91", "<b>not bold</b>"},
    {"e41a8f02", "王小红"},
};

MainForm *mainForm(const QString &colour)
{
    auto *form = new MainForm(-1);
    setObj(nullptr);  // nothing arrives from a network here
    form->setNickname("586201742");
    for (const Person &p : people)
        form->contactList()->addCollapse(1, p.uuid, p.nickname);
    if (!colour.isEmpty())
        QMetaObject::invokeMethod(form, "onThemeColorChange", Q_ARG(QString, colour));
    return form;
}

// More contacts than fit, a long nickname among them, one of them gone again.
MainForm *crowdedForm()
{
    MainForm *form = mainForm(QString());
    CollapseView *list = form->contactList();
    for (int i = 0; i < 16; ++i)
        list->addCollapse(i, QString("crowd-%1").arg(i), QString("用户 %1 user").arg(i));
    list->addCollapse(20, "long", "一个很长很长的昵称 with a very long tail that does not fit");
    list->delCollapse(3, "crowd-3", QString());
    list->findChild<CollapseViewItem *>()->flush();  // rows and height now, not after the burst
    return form;
}

RenderScenes::Add login("login", [] { return new LoginForm(nullptr); });

RenderScenes::Add mainEmpty("main_form", [] { return mainForm(QString()); });

RenderScenes::Add mainThemed("main_form_themed", [] { return mainForm("rgb(49, 166, 107)"); });

// The connection has ended and the keeper waits for its next attempt.
RenderScenes::Add mainOffline("main_form_offline", [] {
    MainForm *form = mainForm(QString());
    auto *keeper = new ConnectionKeeper("127.0.0.1", 1, [](std::string, int) { return -1; });
    keeper->setBackoff(Backoff(Backoff::Period(3600000), Backoff::Period(3600000)));
    keeper->setOnline(1);
    form->connection()->keepAlive(keeper);
    form->setfd(1);
    MIVO_Event closed(QEvent::Type(MIVO_Event::m_WS_close), 1);
    QCoreApplication::sendEvent(form->connection(), &closed);
    return form;
});

RenderScenes::Add crowded("contacts_crowded", [] { return crowdedForm(); });

RenderScenes::Add scrolled("contacts_scrolled", [] {
    MainForm *form = crowdedForm();
    // Once shown and laid out, scroll the contact list to its end.
    QTimer::singleShot(0, form, [form] {
        QScrollBar *bar = form->contactList()->findChild<QScrollArea *>("scrollArea")->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
    return form;
});

// Messages waiting in hidden chat windows: badges, bold nicknames, one of
// them past what a badge counts.
MainForm *unreadForm(const QString &colour)
{
    MainForm *form = mainForm(colour);
    CollapseView *list = form->contactList();
    list->readMessage({1, people[0].nickname, people[0].uuid, "在吗？"});
    list->readMessage({1, people[0].nickname, people[0].uuid, "明天见"});
    list->readMessage({1, people[1].nickname, people[1].uuid, "hello"});
    for (int i = 0; i < 120; ++i)
        list->readMessage({1, people[3].nickname, people[3].uuid, "快回复"});
    return form;
}

RenderScenes::Add unread("contacts_unread", [] { return unreadForm(QString()); });

RenderScenes::Add unreadLight("contacts_unread_light", [] { return unreadForm("rgb(255, 226, 120)"); });

// The search field holding a query: only matching nicknames, header counting everyone.
RenderScenes::Add filtered("contacts_filtered", [] {
    MainForm *form = crowdedForm();
    form->findChild<QLineEdit *>("search")->setText("1 USER");
    return form;
});

// Two users named "Alice": the account's own, with its mark, and a namesake.
RenderScenes::Add verified("contacts_verified", [] {
    MainForm *form = mainForm(QString());
    form->contactList()->addCollapse(7, "alice-account", "Alice", true);
    form->contactList()->addCollapse(8, "long-verified", "一个很长很长的昵称 with a very long tail that does not fit", true);
    return form;
});

RenderScenes::Add collapsed("contacts_collapsed", [] {
    MainForm *form = mainForm(QString());
    form->contactList()->findChild<CollapseViewItem *>()->findChild<QPushButton *>("pushButton")->click();
    return form;
});

// Too light for white titles: the title texts and the close cross turn dark.
RenderScenes::Add mainLight("main_form_light", [] { return mainForm("rgb(240, 188, 89)"); });

// A conversation as the contact list builds it: messages that waited in the
// hidden window, then the user's own reply.
RenderScenes::Add conversation("conversation", [] {
    CollapseView view;
    view.addCollapse(1, people[0].uuid, people[0].nickname);
    view.readMessage({1, people[0].nickname, people[0].uuid, "你好，在吗？"});
    view.readMessage({1, people[0].nickname, people[0].uuid, "<b>这不是粗体</b>"});
    view.readMessage({1, people[0].nickname, people[0].uuid,
                      "明天下午三点在老地方见面吧，记得带上上次说的那本书，还有你的笔记本电脑。"});
    view.onThemeColorChange("rgb(218, 67, 78)");
    chatForm *window = view.user(people[0].uuid)->window;
    window->showMsg("好的，不见不散！", true);
    return window;  // chat windows are not the view's to delete
});
// Scenes added later draw their contact pictures after the others, so those keep theirs.
// The "服务器" link clicked: the field below the button, the dialog grown.
RenderScenes::Add loginServer("login_server", [] {
    auto *form = new LoginForm(nullptr);
    form->setServer("chat.example.org:9753");
    QLabel *link = form->findChild<QLabel *>("label_server");
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(link, &release);
    return form;
});

// On a desktop with a tray: the minimise button beside ×.
RenderScenes::Add mainTray("main_form_tray", [] {
    SystemTray::setDesktopHasTray(1);
    MainForm *form = mainForm(QString());
    SystemTray::setDesktopHasTray(-1);
    return form;
});

// A user who left with a message waiting: reached through "最近".
RenderScenes::Add recentGone("contacts_recent_gone", [] {
    MainForm *form = mainForm(QString());
    CollapseView *list = form->contactList();
    list->addCollapse(7, "gone", "已离开的用户");
    list->readMessage(WS_MESSAGE{7, "已离开的用户", "gone", "我先走了"});
    list->delCollapse(7, "gone", QString());
    for (CollapseViewItem *group : list->findChildren<CollapseViewItem *>())
        group->flush();
    return form;
});

} // namespace

namespace {
// A server frame read by the form's own connection, as from the network.
void serverSays(MainForm *form, const QByteArray &json)
{
    form->connection()->callBack(-1, WS_KIND_TEXT, json.constData(), uint(json.size()));
}

// The rooms page: the server's rooms, two entered, texts waiting in both.
MainForm *roomsForm()
{
    MainForm *form = mainForm(QString());
    serverSays(form, R"({"stype":"roomList","arrayRoom":[{"room":"周末爬山","members":4},{"room":"Book club","members":12},)"
                     R"({"room":"一个很长很长的群名 with a long tail that does not fit","members":2},)"
                     R"({"room":"<i>not italic</i>","members":1}]})");
    serverSays(form, R"({"stype":"roomMembers","room":"周末爬山","arrayUser":[{"fd":1,"uuid":"me","nickname":"586201742"},)"
                     R"({"fd":2,"uuid":"5b1f0c2e","nickname":"小明"},{"fd":3,"uuid":"9a77d310","nickname":"Alice"},)"
                     R"({"fd":4,"uuid":"e41a8f02","nickname":"王小红"}]})");
    serverSays(form, R"({"stype":"roommsg","room":"周末爬山","form":"小明","fuuid":"5b1f0c2e","ffd":2,"message":"周六八点集合"})");
    serverSays(form, R"({"stype":"roommsg","room":"周末爬山","form":"Alice","fuuid":"9a77d310","ffd":3,"message":"OK"})");
    serverSays(form, R"({"stype":"message","form":"王小红","fuuid":"e41a8f02","ffd":4,"message":"大家好","scope":"all"})");
    form->findChild<QPushButton *>("pushButton_q")->click();
    return form;
}

RenderScenes::Add roomsPage("rooms_page", [] { return roomsForm(); });

// A room's window: senders named above their bubbles, the member list open.
RenderScenes::Add roomWindow("room_window", [] {
    MainForm *form = roomsForm();
    serverSays(form, R"({"stype":"roommsg","room":"周末爬山","form":"<b>not bold</b>","fuuid":"c03e4b91","ffd":5,)"
                     R"("message":"记得带上水和午饭，山顶没有小卖部，下山的路也比较远，别忘了防晒。"})");
    RoomForm *window = form->rooms()->window("周末爬山");
    window->showMsg("收到，不见不散！", true);
    window->membersButton()->click();
    return window;  // its form is left to the end of the run, so only the window is deleted
});

// The window for everyone online: texts to everyone, each sender named.
RenderScenes::Add everyoneWindow("everyone_window", [] {
    MainForm *form = roomsForm();
    serverSays(form, R"({"stype":"message","form":"Alice","fuuid":"9a77d310","ffd":3,"message":"hello everyone","scope":"all"})");
    return form->rooms()->window(QString());  // as above: the form stays to the end
});
} // namespace
