/*
 * Builds the state the sessions share from the options, and stops the hub before closing every
 * session.
 */
#include "serverstate.h"

ServerState::ServerState(const ServerOptions &options)
    : options_(options)
    , admission_(options.maxPerAddress, options.maxConnections)
    , hub_(options)
{
}

void ServerState::closeAll(std::function<void()> whenEmpty)
{
    hub_.stop();
    sessions_.closeAll(std::move(whenEmpty));
}
