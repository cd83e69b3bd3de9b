// chat_console: the terminal client of the chat server.
//
// The main thread runs start-up and the command loop. The library calls
// client_callBack on its own thread for every frame; the frame is handed to the
// PrintQueue, whose one worker turns it into its block (thread_fun) and prints
// the blocks whole and in arrival order. The library's thread never waits for
// the terminal. A ServerLink thread reconnects after the server has gone.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <algorithm>

#include "backoff.h"
#include "commandinterpreter.h"
#include "consolearguments.h"
#include "framepresenter.h"
#include "passwordsource.h"
#include "silentinput.h"
#include "libwebsocket.h"
#include "printqueue.h"
#include "serveraddress.h"
#include "serverlink.h"
#include "threaddata.h"
#include "wordreader.h"

namespace {

// How long the terminal may take, at the end, to show what has already arrived,
// and then to take the last lines: a stuck terminal must not keep us.
const std::chrono::milliseconds kEndGrace(300);

// Test setting: reconnection pauses "FIRST_MS[,MAX_MS]" instead of 1 s doubling to 30 s.
const char *const kRetrySetting = "CHAT_CONSOLE_RETRY_MS";

void writeStdout(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Set once in main before the first connection; the callbacks only read them.
PrintQueue *g_out = nullptr;
ServerLink *g_link = nullptr;
SilentInput *g_input = nullptr;

const char *usage()
{
    return "用法：chat_console [--help|--version] [--password-file 文件] [--] [服务器地址[:端口] [昵称]]\r\n"
           "\t服务器地址默认为127.0.0.1，端口默认为9753，IPv6地址写成[地址]:端口。\r\n"
           "\t给出昵称时，连接后以该昵称加入。\r\n"
           "\t命令从标准输入读取；toall;和to:的内容到行尾为止，其余命令以空白分隔。\r\n"
           "\t以-开头的昵称写在--之后。\r\n"
           "\t昵称属于账号时，密码取自 --password-file 文件的第一行或环境变量\r\n"
           "\tCHAT_CONSOLE_PASSWORD；都没有时，服务器拒绝后在终端上询问（不显示）。\r\n"
           "\t用户后的 * 表示已验证的账号。\r\n";
}

[[noreturn]] void end(PrintQueue &out)
{
    // Ended while a password was being typed: the terminal gets its echo back.
    if (g_input != nullptr)
        g_input->restore();
    out.finish(kEndGrace);
    out.say("client close !\r\n");
    out.waitWritten(kEndGrace);
    // A reconnection attempt or the close handshake may still be inside the
    // library; do not wait for them.
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int client_callBack(int fd, WebsocketData_Type kind, char *data, unsigned int len)
{
    if (len == 0 || data == nullptr)
        return 0;
    // The library hands over the close frame as the connection ends: say why.
    if (kind == WS_KIND_CLOSE) {
        g_link->closing(fd, data, len);
        return 0;
    }
    std::unique_ptr<thread_data> frame = thread_data::copyOf(fd, int(kind), data, len);
    if (!frame) {
        g_out->notice("创建处理线程失败!\r\n");
        return -1;
    }
    g_out->push(std::move(frame)); // a frame that does not fit is counted in the queue
    std::string reason;
    if (FramePresenter::refusal(data, len, reason))
        g_link->refused(reason);
    return 0;
}

int client_callCloseed(int fd)
{
    g_link->closed(fd);
    return 0;
}

int main(int argc, char *argv[])
{
    // A write to a connection the server has dropped must not end the program.
    signal(SIGPIPE, SIG_IGN);

    const ConsoleArguments args = ConsoleArguments::parse(argc, argv);
    switch (args.action()) {
    case ConsoleArguments::Action::Help:
        writeStdout(std::string(usage()) + CommandInterpreter::helpText());
        return 0;
    case ConsoleArguments::Action::Version:
        writeStdout("chat_console " MIVO_VERSION "\n");
        return 0;
    case ConsoleArguments::Action::UsageError:
        std::fprintf(stderr, args.missingValue() ? "选项%s需要一个值。\r\n%s" : "未知选项：%s\r\n%s",
                     args.unknownOption().c_str(), usage());
        return 2;
    case ConsoleArguments::Action::Run:
        break;
    }
    std::string password;
    std::string passwordError;
    if (!PasswordSource::read(args.passwordFile(), std::getenv(PasswordSource::kVariable), password, passwordError)) {
        writeStdout(passwordError + "\r\n");
        return -1;
    }

    PrintQueue out(writeStdout);
    g_out = &out;

    ServerAddress address;
    switch (address.parse(args.address())) {
    case ServerAddress::Status::Default:
        out.say("未输入服务器地址，自动使用127.0.0.1。\r\n");
        break;
    case ServerAddress::Status::TooLong:
        out.say("服务器地址过长（最多127字节）！\r\n");
        return -1;
    case ServerAddress::Status::Given:
        break;
    }

    const int pid = int(getpid());
    out.say("\r\n========== client(" + std::to_string(pid) + ") start ! ==========\r\n\r\n");
    out.say(CommandInterpreter::helpText());

    ServerLink link(address, pid, Backoff::fromSetting(std::getenv(kRetrySetting)),
                    client_callBack, client_callCloseed, out);
    g_link = &link;
    SilentInput input;
    g_input = &input;
    link.useInput(&input);
    link.setPassword(password);
    std::fill(password.begin(), password.end(), '\0');
    if (!link.open(args.nickname())) {
        out.say("client_init failed !\r\n");
        return -1;
    }

    WordReader reader(std::cin);
    std::string word;
    for (;;) {
        WordReader::Result read = reader.next(word);
        if (read == WordReader::Result::Word && CommandInterpreter::takesRestOfLine(word))
            read = reader.restOfLine(word);
        switch (read) {
        case WordReader::Result::End:
            link.close(std::string());
            end(out);
        case WordReader::Result::TooLong:
            out.say("命令过长（最多1023字节），已忽略。\r\n");
            continue;
        case WordReader::Result::Word:
            break;
        }
        if (link.wantsPassword()) {
            // The whole line after the prompt is the password, spaces and all.
            if (!CommandInterpreter::takesRestOfLine(word) && reader.restOfLine(word) != WordReader::Result::Word)
                word.clear();
            link.givePassword(std::move(word));
            continue;
        }
        switch (link.command(word)) {
        case CommandInterpreter::Effect::Help:
            out.say(CommandInterpreter::helpText());
            break;
        case CommandInterpreter::Effect::Exit:
            end(out);
        default:
            break;
        }
    }
}
