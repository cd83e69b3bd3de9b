#ifndef RELOADER_H
#define RELOADER_H

#include <functional>
#include <string>
#include <vector>

#include "serveroptions.h"

// What SIGHUP reloads. Each part of the server that can take new settings
// while it runs registers an action; a reload re-reads the options (the
// command line and the configuration file) and hands them to every action in
// turn. An action that cannot use what it is given keeps what it has and
// logs why; the others still run.
class Reloader
{
public:
    using Action = std::function<void(const ServerOptions &options)>;

    explicit Reloader(std::vector<std::string> args);

    void add(Action action);
    // Drops every action: they hold parts of a server that is going.
    void clear() { actions_.clear(); }
    // Re-reads the options; false (and nothing changed) when they do not parse.
    bool reload();

private:
    std::vector<std::string> args_;
    std::vector<Action> actions_;
};

#endif // RELOADER_H
