/*
 * Decides joins from the accounts file: decide refuses a password sent in the clear from another
 * machine unless allowed, admits unlisted names unless only accounts may join, refuses listed
 * names that bring no password, and otherwise returns the stored hash for the PasswordChecker.
 * reload re-reads the file and logs its problems and account count; watch keeps re-reading it on
 * change through a steady timer that re-arms itself after each wait.
 */
#include "accountgate.h"

#include "log.h"

AccountGate::AccountGate(const Settings &settings, Log log)
    : settings_(settings)
    , log_(std::move(log))
    , file_(settings.path)
    , checker_(std::make_unique<PasswordChecker>(settings.checks, log_))
{
}

AccountGate::~AccountGate()
{
    stopWatching();
    // Checks still running finish before the file and the log they use go.
    checker_.reset();
}

bool AccountGate::reload()
{
    const PasswordFile::Report report = file_.reload();
    if (!report.read) {
        log_("cannot read the accounts file " + report.error + "; the accounts read before stay");
        return false;
    }
    for (const std::string &problem : report.problems)
        log_(settings_.path + ": " + problem + " (skipped)");
    std::string line = settings_.path + ": " + std::to_string(report.accounts) + " account" +
                       (report.accounts == 1 ? "" : "s");
    // Zero accounts under accounts-only goes to the given log as a warning, yet the reload still
    // counts as a success.
    if (report.accounts == 0 && settings_.accountsOnly) {
        log_(line + "; with --accounts-only nobody can join");
        return true;
    }
    ::Log::info(line);
    return true;
}

void AccountGate::watch(boost::asio::any_io_executor executor, std::chrono::milliseconds period)
{
    period_ = period;
    timer_ = std::make_unique<boost::asio::steady_timer>(executor);
    poll();
}

void AccountGate::stopWatching()
{
    if (timer_)
        timer_->cancel();
}

// Each completed wait checks the file and arms the next; an error, such as the cancel from
// stopWatching, ends the chain.
void AccountGate::poll()
{
    timer_->expires_after(period_);
    timer_->async_wait([this](const boost::system::error_code &ec) {
        if (ec)
            return;
        if (file_.changedOnDisk())
            reload();
        poll();
    });
}

// Any reason other than the three named gets the busy message.
AccountGate::Decision AccountGate::refusal(const std::string &reason)
{
    Decision decision;
    decision.kind = Decision::Kind::Refuse;
    decision.reason = reason;
    if (reason == "password")
        decision.message = "This name belongs to an account: the right password is needed.";
    else if (reason == "accounts_only")
        decision.message = "Only names with an account may join this server.";
    else if (reason == "tls_required")
        decision.message = "Passwords are taken only over an encrypted connection (wss://).";
    else
        decision.message = "The server is busy checking passwords; try again shortly.";
    return decision;
}

bool AccountGate::isAccount(const std::string &name) const
{
    // Only the presence matters; the hash is thrown away.
    std::string hash;
    return file_.lookup(name, hash);
}

AccountGate::Decision AccountGate::decide(const Attempt &attempt) const
{
    // A password that crossed the network in the clear is not checked at all:
    // the answer would tell an eavesdropper's guess right from wrong.
    if (attempt.hasPassword && attempt.plainRemote && !settings_.allowPlainPasswords)
        return refusal("tls_required");
    Decision decision;
    if (!file_.lookup(attempt.nickname, decision.hash)) {
        if (settings_.accountsOnly)
            return refusal("accounts_only");
        decision.kind = Decision::Kind::Admit;
        return decision;
    }
    if (!attempt.hasPassword)
        return refusal("password");
    // The caller checks the password against decision.hash.
    decision.kind = Decision::Kind::Check;
    return decision;
}
