/*
 * Keeps passwords in the system keyring under one service name, keyed by nickname. Each QtKeychain
 * job runs to its end in a local event loop that gives up after five seconds. All three calls fail
 * without a keyring call when disabled or given an empty nickname. Only the fact that the
 * no-keyring notice was shown goes into QSettings.
 */
#include "passwordkeyring.h"

#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace {
const char *const kService = "mivo chat_client";
// A keyring that does not answer within this long counts as none.
constexpr int kPatienceMs = 5000;
bool g_disabled = false;

// Runs the job to its end, bounded.
bool finish(QKeychain::Job &job)
{
    // The job lives on the caller's stack, so it must not delete itself.
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kPatienceMs, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return job.error() == QKeychain::NoError;
}
} // namespace

QString PasswordKeyring::read(const QString &nickname)
{
    if (g_disabled || nickname.isEmpty())
        return QString();
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(nickname);
    if (!finish(job))
        return QString();
    return job.textData();
}

bool PasswordKeyring::write(const QString &nickname, const QString &password)
{
    if (g_disabled || nickname.isEmpty())
        return false;
    QKeychain::WritePasswordJob job(kService);
    job.setKey(nickname);
    job.setTextData(password);
    return finish(job);
}

void PasswordKeyring::remove(const QString &nickname)
{
    if (g_disabled || nickname.isEmpty())
        return;
    QKeychain::DeletePasswordJob job(kService);
    job.setKey(nickname);
    finish(job);
}

bool PasswordKeyring::tellNoKeyringOnce()
{
    QSettings settings;
    if (settings.value("login/toldNoKeyring", false).toBool())
        return false;
    settings.setValue("login/toldNoKeyring", true);
    return true;
}

void PasswordKeyring::setDisabled(bool disabled)
{
    g_disabled = disabled;
}
