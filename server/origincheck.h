#ifndef ORIGINCHECK_H
#define ORIGINCHECK_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Which web pages may open a connection: a browser names the page's origin
// in the Origin header, native clients send none and are always let in.
// The list can change while the server runs; safe from any thread.
class OriginCheck
{
public:
    // Empty: any origin.
    void set(std::vector<std::string> allowed);
    bool allows(bool present, const std::string &origin) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<std::string>> allowed_ = std::make_shared<std::vector<std::string>>();
};

#endif // ORIGINCHECK_H
