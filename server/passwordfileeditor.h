#ifndef PASSWORDFILEEDITOR_H
#define PASSWORDFILEEDITOR_H

#include <string>
#include <vector>

// The accounts file as chat_passwd changes it: every line the operator wrote
// (comments, even malformed ones) stays as it was; only NAME's line is set or
// removed. Saving writes a temporary file beside it, mode 0600, and renames it
// over the old one, so a reader sees the old file or the new, never half.
class PasswordFileEditor
{
public:
    explicit PasswordFileEditor(std::string path);

    // Reads the file; false with `error` when it cannot.
    bool load(std::string &error);
    // A new, empty file; false when one exists already.
    bool create(std::string &error);

    // Gives NAME this hash, replacing its line or adding one at the end.
    void set(const std::string &name, const std::string &hash);
    // False when NAME has no line.
    bool remove(const std::string &name);
    bool save(std::string &error) const;

    // Why NAME cannot be stored, or empty when it can.
    static std::string nameProblem(const std::string &name);
    // crypto_pwhash_str with the interactive limits; empty when it failed.
    static std::string hash(const std::string &password);

private:
    static bool isLineOf(const std::string &line, const std::string &name);

    const std::string path_;
    std::vector<std::string> lines_;
};

#endif // PASSWORDFILEEDITOR_H
