#ifndef PASSWORDFILE_H
#define PASSWORDFILE_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

// The accounts file: one `name:hash` per line, the hash made by libsodium's
// crypto_pwhash_str. A name may itself hold ':' (the hash never does), so a
// line splits at its last one. Blank lines and lines starting with '#' are
// skipped; a malformed line is reported with its number and skipped. Reading
// again swaps the whole table at once; lookups from other threads see the old
// or the new one, never a mix.
class PasswordFile
{
public:
    using Table = std::unordered_map<std::string, std::string>;

    // What one reading found.
    struct Report
    {
        // False when the file could not be read; the accounts read before stay.
        bool read = false;
        std::string error;
        // One line per skipped line, with its number.
        std::vector<std::string> problems;
        std::size_t accounts = 0;
    };

    explicit PasswordFile(std::string path);

    const std::string &path() const { return path_; }

    Report reload();
    // True when the file on disk is not the one last read (or appeared or went).
    bool changedOnDisk() const;

    // The hash of `name`, or false when the name belongs to nobody.
    bool lookup(const std::string &name, std::string &hash) const;
    bool empty() const;

    static Table parse(const std::string &text, std::vector<std::string> &problems);
    // A hash this server can check: crypto_pwhash_str's Argon2 text, within its size.
    static bool plausibleHash(const std::string &hash);

private:
    struct Stamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;
        bool operator==(const Stamp &other) const;
    };
    Stamp stampNow() const;

    const std::string path_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Table> table_;
    Stamp stamp_;
};

#endif // PASSWORDFILE_H
