// Every time limit and keep-alive period of the library in one value.
#ifndef LIBWEBSOCKET_TIMEOUTS_H
#define LIBWEBSOCKET_TIMEOUTS_H

#include "libwebsocket.h"

#include <chrono>

class LIBWEBSOCKET_API Timeouts
{
public:
    using Duration = std::chrono::milliseconds;

    Duration step{5000};       // resolving, connecting and the handshake, each
    Duration openBound{18000}; // last resort for a caller waiting in client_init
    Duration idle{30000};      // silence from the peer: pinged at half, dropped at full
    Duration write{20000};     // one write that makes no end in this time ends the connection
    Duration close{5000};      // the close handshake, whichever side starts it
    Duration closeWait{7000};  // webSocket_close waits this long for the close callback

    // The values new connections take.
    static Timeouts current();
    // Test hook, not part of the C interface: later connections use `t`.
    static void overrideForTests(const Timeouts &t);
};

#endif
