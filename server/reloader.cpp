/*
 * Re-parses the stored arguments into a fresh ServerOptions on each reload and, only when the
 * result is Run, passes it to every registered action in the order add was called.
 */
#include "reloader.h"

#include "log.h"

Reloader::Reloader(std::vector<std::string> args)
    : args_(std::move(args))
{
}

void Reloader::add(Action action)
{
    actions_.push_back(std::move(action));
}

bool Reloader::reload()
{
    ServerOptions options;
    std::string error;
    const ServerOptions::Result result = options.parse(args_, error);
    // Help, Version and PrintConfig also end here, so no action runs and nothing in force changes.
    if (result != ServerOptions::Result::Run) {
        Log::error("reload: " + (error.empty() ? std::string("the options ask for no server") : error) +
                   "; the settings in force stay");
        return false;
    }
    for (const Action &action : actions_)
        action(options);
    Log::info("reloaded" + (options.configFile.empty() ? std::string() : " " + options.configFile));
    return true;
}
