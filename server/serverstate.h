#ifndef SERVERSTATE_H
#define SERVERSTATE_H

#include <functional>

#include "admission.h"
#include "hub.h"
#include "serveroptions.h"
#include "sessionregistry.h"

// What the sessions share. Each session holds it by `shared_ptr`, so nothing a
// session reports to as it goes (its address count, its room seat, the life
// cycle) can be gone before it, however the server stops.
class ServerState
{
public:
    explicit ServerState(const ServerOptions &options);

    const ServerOptions &options() const { return options_; }
    Admission &admission() { return admission_; }
    SessionRegistry &sessions() { return sessions_; }
    Hub &hub() { return hub_; }

    // The server stops: leavers are no news any more and every session closes
    // as "going away"; `whenEmpty` runs once none is left.
    void closeAll(std::function<void()> whenEmpty);

private:
    const ServerOptions options_;
    Admission admission_;
    Hub hub_;
    SessionRegistry sessions_;
};

#endif // SERVERSTATE_H
