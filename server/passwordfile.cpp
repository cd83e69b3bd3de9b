/*
 * Loads the accounts file into a name-to-hash table and lets other threads look names up while it
 * is replaced. reload reads the whole file, parses it into a new table and publishes it by
 * swapping a shared pointer under mutex_, along with a stamp of the file taken before reading.
 * changedOnDisk compares a fresh stamp with that one, so a caller can poll and reload only on
 * change. lookup copies the pointer under the lock and searches outside it, so a table swapped out
 * mid-lookup lives until that lookup ends.
 */
#include "passwordfile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <sodium.h>

#include "chatroom.h"
#include "logtext.h"

namespace {

// Larger than any accounts file an operator writes by hand or with chat_passwd.
constexpr std::size_t MAX_FILE_BYTES = 64 * 1024 * 1024;

} // namespace

// The table starts empty rather than null, so lookup and empty work before the first reload.
PasswordFile::PasswordFile(std::string path)
    : path_(std::move(path))
    , table_(std::make_shared<const Table>())
{
}

bool PasswordFile::Stamp::operator==(const Stamp &other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size
        && modifiedNs == other.modifiedNs;
}

PasswordFile::Stamp PasswordFile::stampNow() const
{
    Stamp stamp;
    struct stat info;
    if (::stat(path_.c_str(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modifiedNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return stamp;
}

bool PasswordFile::changedOnDisk() const
{
    const Stamp now = stampNow();
    std::lock_guard<std::mutex> lock(mutex_);
    return !(now == stamp_);
}

PasswordFile::Report PasswordFile::reload()
{
    Report report;
    // Taken before reading: a change made while we read is seen next time.
    const Stamp stamp = stampNow();
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        report.error = path_ + ": " + std::strerror(errno);
        std::lock_guard<std::mutex> lock(mutex_);
        // A failed reading still records the stamp, so changedOnDisk stays false until the file
        // changes again, while the old table keeps serving lookups.
        stamp_ = stamp;
        return report;
    }
    std::string text;
    char chunk[64 * 1024];
    // read fails on a short final chunk, yet gcount still holds its bytes, so the loop appends
    // them before it ends; testing the size after each chunk bounds the buffer to the limit plus
    // one chunk.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > MAX_FILE_BYTES) {
            report.error = path_ + ": larger than " + std::to_string(MAX_FILE_BYTES) + " bytes";
            std::lock_guard<std::mutex> lock(mutex_);
            stamp_ = stamp;
            return report;
        }
    }
    if (in.bad()) {
        report.error = path_ + ": read failed";
        std::lock_guard<std::mutex> lock(mutex_);
        stamp_ = stamp;
        return report;
    }
    auto table = std::make_shared<const Table>(parse(text, report.problems));
    report.read = true;
    report.accounts = table->size();
    std::lock_guard<std::mutex> lock(mutex_);
    table_ = std::move(table);
    stamp_ = stamp;
    return report;
}

bool PasswordFile::lookup(const std::string &name, std::string &hash) const
{
    std::shared_ptr<const Table> table;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        table = table_;
    }
    // Searched outside the lock; the local pointer keeps this table alive even if reload swaps in
    // another.
    const auto it = table->find(name);
    if (it == table->end())
        return false;
    hash = it->second;
    return true;
}

bool PasswordFile::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return table_->empty();
}

bool PasswordFile::plausibleHash(const std::string &hash)
{
    // crypto_pwhash_STRBYTES counts the terminating NUL, so the text must be shorter than it.
    if (hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    if (hash.rfind("$argon2id$", 0) != 0 && hash.rfind("$argon2i$", 0) != 0)
        return false;
    for (unsigned char c : hash) {
        // Spaces, control bytes and non-ASCII bytes are refused, so a stray tab or a trailing
        // space makes the line malformed.
        if (c <= ' ' || c >= 0x7f)
            return false;
    }
    return true;
}

PasswordFile::Table PasswordFile::parse(const std::string &text, std::vector<std::string> &problems)
{
    Table table;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        const std::size_t colon = line.rfind(':');
        if (colon == std::string::npos) {
            problems.push_back(where + "no ':' between name and hash");
            continue;
        }
        const std::string name = line.substr(0, colon);
        const std::string hash = line.substr(colon + 1);
        if (name.empty()) {
            problems.push_back(where + "empty name");
            continue;
        }
        if (name.size() > ChatRoom::MAX_NICKNAME) {
            problems.push_back(where + "name over " + std::to_string(ChatRoom::MAX_NICKNAME) + " bytes");
            continue;
        }
        if (!plausibleHash(hash)) {
            problems.push_back(where + "\"" + LogText::escape(name) + "\" has no Argon2 hash from chat_passwd");
            continue;
        }
        // emplace keeps the first line for a name; later ones are only reported.
        if (!table.emplace(name, hash).second)
            problems.push_back(where + "\"" + LogText::escape(name) + "\" again; the first line counts");
    }
    return table;
}
