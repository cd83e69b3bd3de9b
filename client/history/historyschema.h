#ifndef HISTORYSCHEMA_H
#define HISTORYSCHEMA_H

class QSqlDatabase;
class QSqlError;

// The layout of a history database, kept in PRAGMA user_version. Each version
// has one step from the version before it, so an old file is brought up to
// date step by step.
class HistorySchema
{
public:
    enum class Result { Ok, Newer, Failed };

    static int currentVersion();
    // Runs every step from the file's version to the current one, each in its
    // own transaction. Newer: the file comes from a later program; untouched.
    static Result upgrade(QSqlDatabase &db, QSqlError *error);
    static int version(QSqlDatabase &db, bool *ok);
};

#endif // HISTORYSCHEMA_H
