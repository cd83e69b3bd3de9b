/*
 * Keeps the console's one connection to the server: open connects, greets and joins, then starts
 * run, which sleeps until the descriptor is lost and reconnects with growing pauses. All shared
 * fields sit under m_mutex, and m_wake wakes run on a loss or when our own close begins. Paths
 * reached from the library's callbacks print with notice, which never waits. Input paths print
 * with say only after releasing the lock, since say may wait for room in the queue.
 */
#include "serverlink.h"

#include <chrono>
#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <utility>

#include "closereason.h"
#include "passwordsource.h"
#include "peertext.h"
#include "utf8check.h"

namespace {
const std::size_t kMaxWord = 1023;
// How long close waits for webSocket_close before returning; the closer thread itself is joined
// only in the destructor.
const std::chrono::milliseconds kCloseWait(300);

std::string notSent(const char *why, const std::string &word)
{
    return std::string(why) + ServerLink::shown(word) + "\r\n";
}
} // namespace

ServerLink::ServerLink(const ServerAddress &address, int pid, Backoff backoff,
                       WebSocketDataCallback onData, WebSocketCloseCallback onClose,
                       PrintQueue &out)
    : m_host(address.host())
    , m_port(address.port())
    , m_pid(pid)
    , m_mayCarryPassword(address.mayCarryPassword())
    , m_backoff(backoff)
    , m_onData(onData)
    , m_onClose(onClose)
    , m_out(out)
{
}

// Setting m_ending under the lock makes both waits in run return; joining then also waits for any
// webSocket_close that close stopped waiting for.
ServerLink::~ServerLink()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        m_wake.notify_all();
    }
    for (std::thread *t : {&m_retry, &m_closer})
        if (t->joinable())
            t->join();
}

void ServerLink::setPassword(const std::string &password)
{
    // Checked before the lock: for a plain connection to another machine the password is not
    // stored, and joins go out without one.
    if (!password.empty() && !m_mayCarryPassword) {
        m_out.say("不经未加密的连接（ws://）向其他机器发送密码；请用 wss:// 连接。本次不带密码加入。\r\n");
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.setPassword(password);
}

void ServerLink::refused(const std::string &reason)
{
    // Only a password refusal leads to a prompt; m_wantPassword makes repeated refusals ask just
    // once until givePassword answers.
    if (reason != "password")
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wantPassword)
        return;
    if (!m_mayCarryPassword) {
        m_out.notice("该昵称需要密码，但密码不经未加密的连接（ws://）发往其他机器；请用 wss:// 连接。\r\n");
        return;
    }
    // With no input set, or no terminal to silence, the user is pointed to the file or variable
    // instead; a successful silence keeps echo off until givePassword restores it.
    if (m_input == nullptr || !m_input->silence()) {
        m_out.notice(std::string("该昵称需要密码：用 --password-file 文件 或环境变量 ") + PasswordSource::kVariable
                     + " 给出。\r\n");
        return;
    }
    m_wantPassword = true;
    m_out.notice("请输入“" + shown(m_nickname) + "”的密码（输入不显示）：");
}

bool ServerLink::wantsPassword()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wantPassword;
}

void ServerLink::givePassword(std::string line)
{
    if (m_input != nullptr)
        m_input->restore();
    std::string later;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wantPassword = false;
        if (line.empty() || line.size() > PasswordSource::kMaxLength || !Utf8Check::isValid(line)) {
            later = "未输入可用的密码，未加入。\r\n";
        } else {
            m_commands.setPassword(line);
            // With a live connection and an earlier join, the join goes out again at once with the
            // new password; otherwise the stored password rides on the next join.
            if (m_fd > 0 && m_joined)
                sendLocked(m_commands.join(m_nickname));
        }
    }
    // The typed password is zeroed before the string is freed; say comes after the lock because it
    // may wait.
    std::fill(line.begin(), line.end(), '\0');
    if (!later.empty())
        m_out.say(later);
}

std::string ServerLink::shown(const std::string &word)
{
    return PeerText::sanitize(word);
}

bool ServerLink::open(const char *nickname)
{
    const int fd = client_init(m_host.c_str(), m_port, "/null", m_onData, m_onClose);
    if (fd <= 0)
        return false;
    webSocket_delayms(100);
    std::string later;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (nickname != nullptr) {
            if (std::strlen(nickname) > kMaxWord) {
                later = "昵称过长（最多1023字节），未加入。\r\n";
            } else if (!Utf8Check::isValid(nickname)) {
                later = notSent("昵称含有非UTF-8字节，未加入：", nickname);
            } else {
                m_nickname = nickname;
                m_joined = true;
            }
        }
        // adoptLocked is false when the closed callback already reported this descriptor: nothing
        // is greeted, and run, started just below, reconnects once this block releases m_mutex.
        if (adoptLocked(fd))
            greetLocked();
        m_retry = std::thread([this] { run(); });
    }
    if (!later.empty())
        m_out.say(later);
    return true;
}

CommandInterpreter::Effect ServerLink::command(const std::string &word)
{
    using Effect = CommandInterpreter::Effect;
    // Bytes that are not UTF-8 are never sent, except an exit word, which close then sends without
    // a reason.
    if (!Utf8Check::isValid(word) && !CommandInterpreter::isExit(word)) {
        m_out.say(notSent("含有非UTF-8字节，未发送：", word));
        return Effect::Nothing;
    }
    std::string later;
    CommandInterpreter::Outcome outcome;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        outcome = m_commands.interpret(word);
        if (outcome.effect == Effect::Send || outcome.effect == Effect::Join) {
            bool sent = m_fd > 0;
            if (!sent) {
                later = notSent("未连接服务器，未发送：", word);
            } else {
                for (const CommandInterpreter::Frame &frame : outcome.frames)
                    sent = sendLocked(frame) && sent;
                if (!sent)
                    later = notSent("发送失败：", word);
            }
            if (sent && outcome.effect == Effect::Join) {
                // The nickname is recorded only after a successful send, so reconnecting joins
                // again under it.
                m_nickname = word.substr(std::strlen("join:"));
                m_joined = true;
            }
        }
    }
    if (outcome.effect == Effect::Nothing)
        later = outcome.notice;
    if (outcome.effect == Effect::Exit)
        close(word);
    if (!later.empty())
        m_out.say(later);
    return outcome.effect;
}

void ServerLink::close(const std::string &word)
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_ending goes up before the descriptor is taken, so the close callbacks stay quiet and
        // run ends instead of reconnecting; swap leaves m_fd at -1.
        m_ending = true;
        std::swap(fd, m_fd);
        m_wake.notify_all();
    }
    if (fd <= 0)
        return;
    // A reason that is not UTF-8 would make the server drop us rudely; close without it.
    if (!word.empty() && Utf8Check::isValid(word))
        webSocket_send(fd, word.data(), int(word.size()), 1, WS_KIND_CLOSE);
    // The close callback fires inside; m_ending keeps it quiet. A peer busy
    // flooding us may take seconds to answer the close: do not wait that long.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> closed = done->get_future();
    // webSocket_close runs on its own thread so a slow peer holds us at most kCloseWait; the
    // shared promise outlives this function if the thread finishes later.
    m_closer = std::thread([fd, done] {
        webSocket_close(fd);
        done->set_value();
    });
    closed.wait_for(kCloseWait);
}

void ServerLink::closing(int fd, const char *data, unsigned int len)
{
    const std::string why = CloseReason::describe(data, len);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (fd == m_fd && !m_ending && !why.empty())
        m_out.notice(why);
}

void ServerLink::closed(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stale descriptor, or one closing during our close, is only remembered, so adoptLocked can
    // recognise it if its client_init has not returned yet.
    if (fd != m_fd || m_ending) {
        m_lastClosed = fd;
        return;
    }
    lostLocked(fd);
}

bool ServerLink::adoptLocked(int fd)
{
    // Example: closed(7) runs while open still waits on client_init for 7; m_lastClosed is 7, so
    // the loss is reported here and nothing is sent on a dead connection.
    if (fd == m_lastClosed) { // it ended before we knew it
        m_fd = fd;
        lostLocked(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void ServerLink::lostLocked(int fd)
{
    m_fd = -1;
    m_lastClosed = fd;
    // The library's thread is here: these never wait for the terminal.
    m_out.notice("服务器已关闭！！！！" + std::to_string(fd) + "\r\n");
    m_out.notice("正在重新连接服务器……\r\n");
    m_wake.notify_all();
}

bool ServerLink::sendLocked(const CommandInterpreter::Frame &frame)
{
    return webSocket_send(m_fd, frame.bytes.data(), int(frame.bytes.size()), 1, frame.kind) >= 0;
}

void ServerLink::greetLocked()
{
    sendLocked(m_commands.greeting(m_pid));
    if (m_joined)
        sendLocked(m_commands.join(m_nickname));
}

void ServerLink::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || m_fd <= 0; });
        if (m_ending)
            return;
        // A fresh copy per loss, so each outage starts again from the backoff's first pause.
        Backoff backoff = m_backoff;
        while (m_fd <= 0) {
            if (m_wake.wait_for(lock, backoff.next(), [this] { return m_ending; }))
                return;
            // client_init runs without the lock: it may take long, while commands and callbacks
            // need m_mutex.
            lock.unlock();
            const int fd = client_init(m_host.c_str(), m_port, "/null", m_onData, m_onClose);
            lock.lock();
            if (fd <= 0)
                continue;
            // Our close began while connecting: the new connection is closed outside the lock and
            // the thread ends.
            if (m_ending) {
                lock.unlock();
                webSocket_close(fd);
                return;
            }
            // Said before the greeting and the join go out, so they come
            // before the server's answers.
            m_out.notice("已重新连接服务器。\r\n");
            if (adoptLocked(fd)) {
                if (m_joined)
                    m_out.notice("已重新以“" + shown(m_nickname) + "”加入。\r\n");
                greetLocked();
            }
        }
    }
}
