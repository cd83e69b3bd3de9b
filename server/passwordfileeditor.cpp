/*
 * Edits the accounts file as a list of raw lines for the chat_passwd tool. load or create fills
 * lines_, set and remove change only the lines that belong to one name, and save writes every line
 * back through a temporary file that replaces the original by rename. isLineOf skips comments and
 * splits a line at its last colon, as PasswordFile::parse does, so the editor and the server agree
 * on which line is a name's.
 */
#include "passwordfileeditor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "chatroom.h"

PasswordFileEditor::PasswordFileEditor(std::string path)
    : path_(std::move(path))
{
}

bool PasswordFileEditor::load(std::string &error)
{
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        error = path_ + ": " + std::strerror(errno) + (errno == ENOENT ? " (-c creates it)" : "");
        return false;
    }
    lines_.clear();
    std::string line;
    // getline drops each '\n' but keeps a '\r' before it, and save adds '\n' after every line, so
    // a last line without a newline gains one.
    while (std::getline(in, line))
        lines_.push_back(line);
    if (in.bad()) {
        error = path_ + ": read failed";
        return false;
    }
    return true;
}

bool PasswordFileEditor::create(std::string &error)
{
    struct stat info;
    if (::stat(path_.c_str(), &info) == 0) {
        error = path_ + " exists already; leave out -c to change it";
        return false;
    }
    lines_.clear();
    return true;
}

bool PasswordFileEditor::isLineOf(const std::string &line, const std::string &name)
{
    if (line.empty() || line[0] == '#')
        return false;
    const std::size_t colon = line.rfind(':');
    // The name must be everything before the last colon: in a line a:b:$argon2id$... that colon
    // sits at 3, so the line belongs to a:b and not to a.
    return colon != std::string::npos && line.compare(0, colon, name) == 0 && colon == name.size();
}

void PasswordFileEditor::set(const std::string &name, const std::string &hash)
{
    const std::string entry = name + ":" + hash;
    bool done = false;
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (!isLineOf(*it, name)) {
            ++it;
            continue;
        }
        // The first line of the name is the one the server reads; repeats go.
        if (done) {
            it = lines_.erase(it);
            continue;
        }
        *it = entry;
        done = true;
        ++it;
    }
    if (!done)
        lines_.push_back(entry);
}

bool PasswordFileEditor::remove(const std::string &name)
{
    const std::size_t before = lines_.size();
    for (auto it = lines_.begin(); it != lines_.end();)
        it = isLineOf(*it, name) ? lines_.erase(it) : it + 1;
    return lines_.size() != before;
}

bool PasswordFileEditor::save(std::string &error) const
{
    std::string text;
    for (const std::string &line : lines_)
        text += line + "\n";
    // The temporary file sits in the same directory, so rename replaces the old file in one step;
    // mkstemp overwrites the X's in place, hence the writable buffer.
    std::string temporary = path_ + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        error = "cannot write beside " + path_ + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    // A partial write continues where it stopped and EINTR retries; a write of 0 bytes ends as a
    // failure.
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    // fsync comes before rename, so the data is on disk before it takes the old file's name.
    ok = ok && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path_.c_str()) == 0)
        return true;
    // On any failure the temporary file is removed and the old file stays as it was.
    error = "cannot write " + path_ + ": " + std::strerror(ok ? errno : savedErrno);
    ::unlink(temporary.c_str());
    return false;
}

std::string PasswordFileEditor::nameProblem(const std::string &name)
{
    if (name.empty())
        return "the name is empty";
    if (name.size() > ChatRoom::MAX_NICKNAME)
        return "the name is over " + std::to_string(ChatRoom::MAX_NICKNAME) + " bytes";
    if (name[0] == '#')
        return "a name cannot start with '#' (such lines are comments)";
    if (name.find_first_of("\r\n") != std::string::npos)
        return "a name cannot hold a line break";
    return std::string();
}

std::string PasswordFileEditor::hash(const std::string &password)
{
    if (sodium_init() < 0)
        return std::string();
    char out[crypto_pwhash_STRBYTES];
    // On success out holds a NUL-terminated string, and the std::string copy stops at that NUL.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::string();
    return std::string(out);
}
