// chat_console: the terminal client of the chat server.
//
// The main thread runs start-up and the command loop and alone sends. The
// library calls client_callBack on its own thread for every frame; each frame
// gets a detached worker (thread_fun) that parses and prints it. Every printed
// block takes its turn in one PrintQueue, so blocks stay whole and in order.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "commandinterpreter.h"
#include "framepresenter.h"
#include "libwebsocket.h"
#include "printqueue.h"
#include "serveraddress.h"
#include "wordreader.h"

namespace {

void writeStdout(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Never destroyed: detached workers may still use it while the process ends.
PrintQueue &printQueue()
{
    static PrintQueue *queue = new PrintQueue(writeStdout);
    return *queue;
}

void say(const std::string &text)
{
    printQueue().printInTurn(text);
}

void send(int fd, const CommandInterpreter::Frame &frame)
{
    // Results are not examined: after the server has gone sends fail quietly.
    webSocket_send(fd, frame.bytes.data(), int(frame.bytes.size()), 1, frame.kind);
}

[[noreturn]] void end(int fd)
{
    webSocket_close(fd);
    say("client close !\r\n");
    // Workers are detached and may still run; end without tearing down what they use.
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

// What client_callBack hands to one worker; the worker owns it and the copy.
struct thread_data
{
    int fd;
    int kind;
    char *data; // the frame's bytes and one zero byte
    std::uint64_t ticket;
};

void *thread_fun(void *arg)
{
    thread_data *td = static_cast<thread_data *>(arg);
    const std::string block = FramePresenter::present(td->data);
    printQueue().print(td->ticket, block);
    delete[] td->data;
    delete td;
    return nullptr;
}

int client_callBack(int fd, WebsocketData_Type kind, char *data, unsigned int len)
{
    if (len == 0 || data == nullptr)
        return 0;
    char *copy = new (std::nothrow) char[std::size_t(len) + 1];
    thread_data *td = copy != nullptr ? new (std::nothrow) thread_data : nullptr;
    const std::uint64_t ticket = printQueue().take();
    bool started = false;
    if (td != nullptr) {
        std::memcpy(copy, data, len);
        copy[len] = '\0';
        *td = thread_data{fd, int(kind), copy, ticket};
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            pthread_t thread;
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            started = pthread_create(&thread, &attr, thread_fun, td) == 0;
            pthread_attr_destroy(&attr);
        }
    }
    if (started)
        return 0;
    printQueue().print(ticket, "创建处理线程失败!\r\n");
    delete[] copy;
    delete td;
    return -1;
}

int client_callCloseed(int fd)
{
    say("服务器已关闭！！！！" + std::to_string(fd) + "\r\n");
    return 0;
}

int main(int argc, char *argv[])
{
    // A write to a connection the server has dropped must not end the program.
    signal(SIGPIPE, SIG_IGN);

    ServerAddress address;
    switch (address.parse(argc > 1 ? argv[1] : nullptr)) {
    case ServerAddress::Status::Default:
        say("未输入服务器地址，自动使用127.0.0.1。\r\n");
        break;
    case ServerAddress::Status::TooLong:
        say("服务器地址过长（最多127字节）！\r\n");
        return -1;
    case ServerAddress::Status::Given:
        break;
    }

    const int pid = int(getpid());
    say("\r\n========== client(" + std::to_string(pid) + ") start ! ==========\r\n\r\n");
    say(CommandInterpreter::helpText());

    const int fd = client_init(address.host().c_str(), address.port(), "/null",
                               client_callBack, client_callCloseed);
    if (fd <= 0) {
        say("client_init failed !\r\n");
        return -1;
    }
    webSocket_delayms(100);

    CommandInterpreter commands;
    send(fd, commands.greeting(pid));
    if (argc > 2) {
        if (std::strlen(argv[2]) <= 1023)
            send(fd, commands.join(argv[2]));
        else
            say("昵称过长（最多1023字节），未加入。\r\n");
    }

    WordReader reader(std::cin);
    std::string word;
    for (;;) {
        switch (reader.next(word)) {
        case WordReader::Result::End:
            end(fd);
        case WordReader::Result::TooLong:
            say("命令过长（最多1023字节），已忽略。\r\n");
            continue;
        case WordReader::Result::Word:
            break;
        }
        const CommandInterpreter::Outcome outcome = commands.interpret(word);
        for (const CommandInterpreter::Frame &frame : outcome.frames)
            send(fd, frame);
        if (outcome.effect == CommandInterpreter::Effect::Help)
            say(CommandInterpreter::helpText());
        else if (outcome.effect == CommandInterpreter::Effect::Exit)
            end(fd);
    }
}
