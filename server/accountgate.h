#ifndef ACCOUNTGATE_H
#define ACCOUNTGATE_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "passwordchecker.h"
#include "passwordfile.h"

// Who may join under which name: names listed in the accounts file need their
// password, others are free unless only accounts may join. A password is
// taken only over TLS or from this machine, unless the operator allows plain.
class AccountGate
{
public:
    struct Settings
    {
        std::string path;
        bool accountsOnly = false;
        bool allowPlainPasswords = false;
        PasswordChecker::Settings checks;
    };

    // One join as the gate sees it.
    struct Attempt
    {
        std::string nickname;
        bool hasPassword = false;
        // Plain WebSocket from another machine.
        bool plainRemote = false;
    };

    struct Decision
    {
        enum class Kind { Admit, Refuse, Check } kind = Kind::Admit;
        // Refuse: "password", "accounts_only" or "tls_required", and words for the user.
        std::string reason;
        std::string message;
        // Check: the name's hash.
        std::string hash;
    };

    using Log = std::function<void(const std::string &)>;

    AccountGate(const Settings &settings, Log log);
    ~AccountGate();

    // Reads the file again and reports on it; false when it could not be read
    // (the accounts read before stay).
    bool reload();
    // Re-reads the file whenever it changes on disk, looking every `period`.
    void watch(boost::asio::any_io_executor executor, std::chrono::milliseconds period);
    void stopWatching();

    Decision decide(const Attempt &attempt) const;
    // Whether `name` is listed in the file: an account, whose owner joins verified.
    bool isAccount(const std::string &name) const;
    PasswordChecker &checker() { return *checker_; }

    static Decision refusal(const std::string &reason);

private:
    void poll();

    const Settings settings_;
    const Log log_;
    PasswordFile file_;
    std::unique_ptr<PasswordChecker> checker_;
    std::unique_ptr<boost::asio::steady_timer> timer_;
    std::chrono::milliseconds period_{0};
};

#endif // ACCOUNTGATE_H
