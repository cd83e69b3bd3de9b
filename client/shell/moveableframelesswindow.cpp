/*
 * Serves as the base of frameless windows that also take server traffic. event() receives
 * MIVO_Event's two custom event types: it hands the data to callBack or calls onCloseWS. callBack
 * parses the JSON record, prints a trace to standard output, and turns each record kind into
 * sigAddClient, sigDropClient or sigMessage. The constructor connects these signals to virtual
 * slots that subclasses override. Requests go out on the descriptor given to setfd, and mouse
 * events drive a FramelessDrag.
 */
#include "moveableframelesswindow.h"

#include <cstdio>
#include <vector>

#include <QMouseEvent>

#include "mivo_client.h"
#include "mivo_event.h"
#include "mivojson.h"
#include "terminaltext.h"

namespace {
// The trace goes to a terminal, so peer text is stripped of control characters.
void print(const std::string &text)
{
    const std::string safe = TerminalText::sanitize(text);
    std::fwrite(safe.data(), 1, safe.size(), stdout);
    // The stream is flushed on each call, so each trace line appears at once.
    std::fflush(stdout);
}

clientItem userAt(const Json::Value &user)
{
    clientItem item;
    item.fd = MivoJson::integer(user, "fd");
    item.nickname = QString::fromStdString(MivoJson::string(user, "nickname"));
    item.uuid = QString::fromStdString(MivoJson::string(user, "uuid"));
    return item;
}

// The users of a list message. Elements that are not objects carry no user
// and are left out (a record of 0 and empty texts would become a bogus
// contact); an object with missing keys still counts, as 0 and empty texts.
std::vector<clientItem> usersOf(const Json::Value &root)
{
    std::vector<clientItem> users;
    for (const Json::Value &user : MivoJson::array(root, "arrayUser")) {
        if (user.isObject())
            users.push_back(userAt(user));
    }
    return users;
}
} // namespace

MoveableFramelessWindow::MoveableFramelessWindow(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);

    // These registrations are needed whenever the two types travel through queued signal
    // connections across threads.
    qRegisterMetaType<clientItem>("clientItem");
    qRegisterMetaType<WS_MESSAGE>("WS_MESSAGE");
    connect(this, &MoveableFramelessWindow::sigAddClient, this, &MoveableFramelessWindow::slotAddClient);
    connect(this, &MoveableFramelessWindow::sigDropClient, this, &MoveableFramelessWindow::slotDropClient);
    connect(this, &MoveableFramelessWindow::sigMessage, this, &MoveableFramelessWindow::slotMessage);
}

MoveableFramelessWindow::~MoveableFramelessWindow()
{
    releaseObj(this);
}

bool MoveableFramelessWindow::isPointInDragnWidget(const QWidget *widget, const QPoint &point)
{
    return FramelessDrag::contains(widget, point);
}

bool MoveableFramelessWindow::event(QEvent *e)
{
    if (e->type() == MIVO_Event::m_WS_event) {
        auto *ev = static_cast<MIVO_Event *>(e);
        // A network event without data is still consumed, just not parsed.
        if (ev->data != nullptr)
            callBack(ev->fd, ev->kind, ev->data, ev->len);
        return true;
    }
    if (e->type() == MIVO_Event::m_WS_close) {
        // The close event is consumed here; onCloseWS is empty in this base.
        onCloseWS();
        return true;
    }
    return QWidget::event(e);
}

// The descriptor, kind and length are ignored; only the text is parsed. A record that is not JSON
// returns 0 with nothing printed or emitted.
int MoveableFramelessWindow::callBack(int, WebsocketData_Type, char *data, unsigned int)
{
    Json::Value root;
    if (!MivoJson::parse(data, root))
        return 0;

    std::string kind;
    // Without stype the kind stays empty. After the error line, the record also reaches the last
    // branch and is printed as unhandled.
    if (MivoJson::has(root, "stype"))
        kind = MivoJson::string(root, "stype");
    else
        print("无法解析数据！！！\n");

    if (kind == "Hi~") {
        print("\n" + MivoJson::string(root, "message") + "\n");
    } else if (kind == "onlineClients") {
        // The full online list is printed and added, while newjoin only adds.
        const std::vector<clientItem> users = usersOf(root);
        print("\n在线用户：" + std::to_string(users.size()) + "个\n");
        for (const clientItem &item : users) {
            print("\t" + item.nickname.toStdString() + "[" + std::to_string(item.fd) + ":"
                  + item.uuid.toStdString() + "]\n");
            emit sigAddClient(item);
        }
    } else if (kind == "newjoin") {
        for (const clientItem &item : usersOf(root))
            emit sigAddClient(item);
    } else if (kind == "dropline") {
        for (const clientItem &item : usersOf(root))
            emit sigDropClient(item);
    } else if (kind == "message") {
        WS_MESSAGE msg;
        msg.ffd = MivoJson::integer(root, "ffd");
        msg.form = QString::fromStdString(MivoJson::string(root, "form"));
        msg.fuuid = QString::fromStdString(MivoJson::string(root, "fuuid"));
        msg.message = QString::fromStdString(MivoJson::string(root, "message"));
        print("\n" + msg.form.toStdString() + "[" + msg.fuuid.toStdString() + "] 说："
              + msg.message.toStdString() + "\n");
        emit sigMessage(msg);
    } else {
        print(std::string("\n未处理：") + data + "\n");
    }
    return 0;
}

void MoveableFramelessWindow::setfd(int fd)
{
    m_fd = fd;
}

// Each request writes to m_fd, so setfd must be called first.
void MoveableFramelessWindow::hi()
{
    MivoJson::send(m_fd, MIVO_client::hiRequest());
}

void MoveableFramelessWindow::join(std::string nickname)
{
    MivoJson::send(m_fd, MIVO_client::joinRequest(nickname));
}

void MoveableFramelessWindow::getLineClient()
{
    MivoJson::send(m_fd, MIVO_client::getLineClientRequest());
}

void MoveableFramelessWindow::onCloseWS()
{
}

void MoveableFramelessWindow::mousePressEvent(QMouseEvent *event)
{
    // The drag widget is asked for on every press, so each subclass decides which area grabs the
    // window.
    m_drag.press(getDragnWidget(), event);
}

void MoveableFramelessWindow::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.move(this, event);
}

void MoveableFramelessWindow::mouseReleaseEvent(QMouseEvent *)
{
    m_drag.release();
}

// These are empty defaults, so a subclass overrides only the slots it needs.
void MoveableFramelessWindow::onThemeColorChange(QString)
{
}

void MoveableFramelessWindow::slotAddClient(clientItem)
{
}

void MoveableFramelessWindow::slotDropClient(clientItem)
{
}

void MoveableFramelessWindow::slotMessage(WS_MESSAGE)
{
}
