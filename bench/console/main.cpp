// Console benchmark: messages printed per second while a loopback peer floods
// the client with chat messages, with standard output going to a file and to a
// pipe. Next to chat_console, in the same run, a plain reader that writes each
// frame's text unparsed gives the floor; the figure is the console's share of it.
// A reader on libwebsocket that does the same shows how much of the gap is the
// library's.
//
// Usage: console_bench [--messages N] [--repeat N] [--console PATH]
//        (--plain-reader PORT and --lib-reader PORT N are the floors' own processes)
#include "floodserver.h"
#include "libreader.h"
#include "plainreader.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string chat(long i)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  R"({"stype":"message","form":"alice","fuuid":"6c1d7e0a-4b1f-4c39-9d8e-1f2a3b4c5d6e",)"
                  R"("ffd":7,"message":"flood message %08ld, with some ordinary chat text"})",
                  i);
    return text;
}

// The last message's text: once it is out, everything is (both print in order).
std::string lastMarker(long messages)
{
    char text[64];
    std::snprintf(text, sizeof text, "flood message %08ld", messages - 1);
    return text;
}

struct Child
{
    pid_t pid = -1;
    int stdinFd = -1;
};

// Starts argv with standard input from a pipe we hold and standard output on `out`.
Child spawn(const std::vector<std::string> &args, int out)
{
    int in[2];
    if (pipe(in) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
    child.stdinFd = in[1];
    return child;
}

void stop(Child &child)
{
    close(child.stdinFd);
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
}

// Reads the pipe until the marker has come by; returns when it did.
Clock::time_point drainUntil(int fd, const std::string &marker)
{
    std::string tail;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n <= 0)
            throw std::runtime_error("output ended before the last message");
        tail.append(chunk.data(), size_t(n));
        if (tail.find(marker) != std::string::npos)
            return Clock::now();
        if (tail.size() > marker.size())
            tail.erase(0, tail.size() - marker.size());
    }
}

// Watches the file's end until the marker is there.
Clock::time_point watchFile(const std::string &path, const std::string &marker)
{
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> end(marker.size() + 256);
    for (;;) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size >= off_t(end.size())) {
            const ssize_t n = pread(fd, end.data(), end.size(), st.st_size - off_t(end.size()));
            if (n > 0 && std::string(end.data(), size_t(n)).find(marker) != std::string::npos) {
                close(fd);
                return Clock::now();
            }
        }
        usleep(500);
    }
}

// Messages per second from the start of the flood until the last message was out.
double measure(const std::vector<std::string> &program, long messages, bool toPipe)
{
    FloodServer server([&] {
        std::vector<std::string> frames;
        for (long i = 0; i < messages; ++i)
            frames.push_back(chat(i));
        return frames;
    }());
    std::vector<std::string> args = program;
    if (program.size() == 1) { // the console takes HOST:PORT
        args.push_back("127.0.0.1:" + std::to_string(server.port()));
    } else {
        args.push_back(std::to_string(server.port()));
        args.push_back(std::to_string(messages));
    }
    const std::string marker = lastMarker(messages);

    Clock::time_point done;
    if (toPipe) {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        Child child = spawn(args, out[1]);
        close(out[1]);
        done = drainUntil(out[0], marker);
        stop(child);
        close(out[0]);
    } else {
        char path[] = "/tmp/console_bench_XXXXXX";
        const int out = mkstemp(path);
        Child child = spawn(args, out);
        close(out);
        done = watchFile(path, marker);
        stop(child);
        unlink(path);
    }
    return double(messages) / std::chrono::duration<double>(done - server.floodStart()).count();
}

double best(int repeat, const std::vector<std::string> &program, long messages, bool toPipe)
{
    double result = 0;
    for (int i = 0; i < repeat; ++i)
        result = std::max(result, measure(program, messages, toPipe));
    return result;
}

std::string consoleNextToUs(const char *self)
{
    std::string dir(self);
    const std::string::size_type slash = dir.rfind('/');
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/chat_console";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && !std::strcmp(argv[1], "--plain-reader"))
        return PlainReader::run((unsigned short)std::atoi(argv[2]));
    if (argc == 4 && !std::strcmp(argv[1], "--lib-reader"))
        return LibReader::run((unsigned short)std::atoi(argv[2]), std::atol(argv[3]));
    signal(SIGPIPE, SIG_IGN);

    long messages = 200000;
    int repeat = 3;
    std::string console = consoleNextToUs(argv[0]);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--messages"))
            messages = std::max(1L, std::atol(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--console"))
            console = argv[i + 1];
    }
    const std::vector<std::string> plain = {argv[0], "--plain-reader"};
    const std::vector<std::string> library = {argv[0], "--lib-reader"};
    const std::vector<std::string> chatConsole = {console};

    try {
        std::printf("%ld messages of %zu bytes, best of %d\n", messages, chat(0).size(), repeat);
        std::printf("%-6s %14s %14s %14s %7s %7s\n", "output", "plain/s", "library/s",
                    "chat_console/s", "ratio", "vs lib");
        for (bool toPipe : {false, true}) {
            const double floor = best(repeat, plain, messages, toPipe);
            const double lib = best(repeat, library, messages, toPipe);
            const double ours = best(repeat, chatConsole, messages, toPipe);
            std::printf("%-6s %14.0f %14.0f %14.0f %7.2f %7.2f\n", toPipe ? "pipe" : "file", floor,
                        lib, ours, ours / floor, ours / lib);
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "console_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
