#ifndef PASSWORDKEYRING_H
#define PASSWORDKEYRING_H

#include <QString>

// The remembered password, kept only in the system keyring (QtKeychain),
// never in the settings file. Where no keyring answers, nothing is kept and
// the user is told once (the settings remember only that they were told).
class PasswordKeyring
{
public:
    // Null when none is kept or no keyring answers.
    static QString read(const QString &nickname);
    // False when no keyring took it.
    static bool write(const QString &nickname, const QString &password);
    static void remove(const QString &nickname);

    // Whether the user still has to be told that no keyring keeps the
    // password; true once, then false on every later run.
    static bool tellNoKeyringOnce();

    // Keyring calls are skipped and fail, as where none answers. // test hook
    static void setDisabled(bool disabled);
};

#endif // PASSWORDKEYRING_H
