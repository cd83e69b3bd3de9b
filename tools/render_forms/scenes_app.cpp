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
