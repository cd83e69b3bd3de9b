#include "historyschema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {
// steps[i] brings a file from version i to version i + 1.
const QStringList &stepAt(int i)
{
    // The number of entries must match kCurrentVersion, because upgrade calls stepAt for every
    // version below it. Columns added later carry a default because the existing rows take it.
    static const QList<QStringList> steps = {
        {
            "CREATE TABLE messages ("
            " id INTEGER PRIMARY KEY,"
            " peer TEXT NOT NULL,"
            " direction INTEGER NOT NULL,"
            " body BLOB NOT NULL,"
            " time INTEGER NOT NULL,"
            " state INTEGER NOT NULL,"
            " unread INTEGER NOT NULL DEFAULT 0)",
            "CREATE INDEX messages_by_peer ON messages(peer, id)",
        },
        {
            "ALTER TABLE messages ADD COLUMN waiting INTEGER NOT NULL DEFAULT 0",
            "CREATE INDEX messages_unread ON messages(peer) WHERE unread <> 0",
            "CREATE INDEX messages_waiting ON messages(peer) WHERE waiting <> 0",
        },
        {
            "ALTER TABLE messages ADD COLUMN sender TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE messages ADD COLUMN request INTEGER NOT NULL DEFAULT 0",
            "ALTER TABLE messages ADD COLUMN route INTEGER NOT NULL DEFAULT 0",
            "ALTER TABLE messages ADD COLUMN target TEXT NOT NULL DEFAULT ''",
            // The send queue: own rows whose state is 4 (waiting), oldest first.
            "CREATE INDEX messages_queued ON messages(id) WHERE state = 4",
        },
    };
    return steps.at(i);
}

const int kCurrentVersion = 3;
} // namespace

int HistorySchema::currentVersion()
{
    return kCurrentVersion;
}

int HistorySchema::version(QSqlDatabase &db, bool *ok)
{
    QSqlQuery q(db);
    *ok = q.exec("PRAGMA user_version") && q.next();
    // On a failed read ok is false, and the 0 returned is not a version.
    return *ok ? q.value(0).toInt() : 0;
}

HistorySchema::Result HistorySchema::upgrade(QSqlDatabase &db, QSqlError *error)
{
    bool ok = false;
    int from = version(db, &ok);
    if (!ok) {
        *error = db.lastError();
        return Result::Failed;
    }
    // A file from a later layout is left as it is, and Newer lets the caller tell this apart from
    // a failure.
    if (from > kCurrentVersion) {
        *error = QSqlError(QStringLiteral("written by a newer version (%1)").arg(from), QString(),
                           QSqlError::UnknownError);
        return Result::Newer;
    }
    for (; from < kCurrentVersion; ++from) {
        if (!db.transaction()) {
            *error = db.lastError();
            return Result::Failed;
        }
        QSqlQuery q(db);
        QStringList statements = stepAt(from);
        // The version is a constant of ours, not input.
        statements << QStringLiteral("PRAGMA user_version = %1").arg(from + 1);
        // The statements run in order with the version bump last, so the bump commits only
        // together with the whole step.
        for (const QString &sql : statements) {
            if (!q.exec(sql)) {
                *error = q.lastError();
                db.rollback();
                return Result::Failed;
            }
        }
        if (!db.commit()) {
            *error = db.lastError();
            db.rollback();
            return Result::Failed;
        }
    }
    return Result::Ok;
}
