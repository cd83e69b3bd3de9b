// chat_passwd: adds, changes and removes accounts in chat_server's password file.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include <sodium.h>

#include "passwordfileeditor.h"

namespace {

// Printed to stdout for -h and, through fail, to stderr after a bad argument.
const char *const kUsage =
    "usage: chat_passwd [-c] FILE NAME   set NAME's password (-c: create FILE)\n"
    "       chat_passwd -D FILE NAME     remove NAME\n"
    "The password is asked twice on a terminal, without echo; otherwise one line\n"
    "is read from standard input. It is never taken from the command line.\n";

// Wipes what it holds when it goes.
class Secret
{
public:
    std::string text;
    ~Secret()
    {
        // Only the used bytes are wiped, and sodium_memzero keeps the wipe from being optimised
        // away.
        if (!text.empty())
            sodium_memzero(&text[0], text.size());
    }
};

// One line from standard input, without its line end; false at end of input.
bool readLine(Secret &out)
{
    std::string &line = out.text;
    // The buffer is sized once, so the capacity check below refuses a longer line instead of
    // letting it reallocate; the actual bound is whatever capacity reserve gave.
    line.reserve(1024);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
        if (line.size() == line.capacity()) {
            // Growing would leave a copy behind; a password this long is no password.
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
    // A last line without a newline still counts. A bare newline returns true with empty text,
    // which readPassword refuses later.
    if (c == EOF && line.empty())
        return false;
    // A CRLF line end loses its CR, so piped input with either line end gives the same password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Asks on the terminal with echo off; echo comes back whatever happens.
bool ask(const char *prompt, Secret &out)
{
    termios saved;
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        // ECHONL still echoes the newline, so the next prompt starts on a line of its own.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Only now: what is typed after the prompt must find echo off.
    std::cerr << prompt << std::flush;
    const bool ok = readLine(out);
    // Restored whether or not reading succeeded, so the terminal is not left without echo.
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return ok;
}

bool readPassword(Secret &password, std::string &error)
{
    // Input that is not a terminal is read once, with no prompt and no confirmation.
    if (!::isatty(STDIN_FILENO)) {
        if (!readLine(password)) {
            error = "no password on standard input (one line, under 1024 bytes)";
            return false;
        }
    } else {
        // Both Secrets wipe themselves on every return path, the mismatch included.
        Secret again;
        if (!ask("Password: ", password) || !ask("Password again: ", again)) {
            error = "no password given";
            return false;
        }
        if (password.text != again.text) {
            error = "the two passwords differ; nothing changed";
            return false;
        }
    }
    if (password.text.empty()) {
        error = "an empty password is refused";
        return false;
    }
    return true;
}

int fail(const std::string &why, int status = 1)
{
    std::cerr << "chat_passwd: " << why << "\n";
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    bool create = false;
    bool remove = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "chat_passwd " MIVO_VERSION "\n";
            return 0;
        }
        if (arg == "-c")
            create = true;
        else if (arg == "-D")
            remove = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return fail("unknown option " + arg + "\n" + kUsage, 2);
        else
            operands.push_back(arg);
    }
    // Any third operand is treated as a password given on the command line and refused with status
    // 2 before the file is touched.
    if (operands.size() > 2)
        return fail("a password is never taken from the command line (others could read it there);\n"
                    "type it when asked, or give it as one line on standard input",
                    2);
    // Exit status 2 marks usage errors; later failures return 1.
    if (operands.size() != 2 || (create && remove))
        return fail(std::string("wrong arguments\n") + kUsage, 2);
    const std::string &path = operands[0];
    const std::string &name = operands[1];
    // The name is checked before the file is opened, so a bad name leaves the file as it was.
    const std::string problem = PasswordFileEditor::nameProblem(name);
    if (!problem.empty())
        return fail(problem, 2);

    PasswordFileEditor file(path);
    std::string error;
    // -c makes create the first step, otherwise load; either failure ends the run before any
    // change.
    if (!(create ? file.create(error) : file.load(error)))
        return fail(error);
    if (remove) {
        if (!file.remove(name))
            return fail("\"" + name + "\" is not in " + path);
    } else {
        Secret password;
        if (!readPassword(password, error))
            return fail(error);
        const std::string hash = PasswordFileEditor::hash(password.text);
        // The editor signals a failed hash with empty text.
        if (hash.empty())
            return fail("hashing failed (out of memory?)");
        file.set(name, hash);
    }
    // Saving happens only after every earlier step succeeded, so a failure anywhere leaves the
    // file unwritten.
    if (!file.save(error))
        return fail(error);
    return 0;
}
