/*
 * libwebsocket: a small WebSocket client with a C interface.
 *
 * Connections are named by descriptors that this library issues (1, 2, 3, ...);
 * they are not operating-system file descriptors. Received messages and the end
 * of a connection are reported through callbacks on a thread of the library.
 */
#ifndef LIBWEBSOCKET_H
#define LIBWEBSOCKET_H

/* Marks what the shared library exports; everything else stays hidden. */
#if defined(LIBWEBSOCKET_BUILD)
#define LIBWEBSOCKET_API __attribute__((visibility("default")))
#else
#define LIBWEBSOCKET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Kind of a frame, passed as a 32-bit integer. */
typedef enum {
    WS_KIND_TEXT = -19,    /* a text message */
    WS_KIND_BINARY = -18,  /* a binary message */
    WS_KIND_CLOSE = -17,   /* sent: close the connection, the bytes are the close reason;
                              received: how the connection ended (see the data callback) */
    WS_KIND_PING = -16,
    WS_KIND_PONG = -15
} WebsocketData_Type;

/* Negative results of webSocket_send. */
#define WS_SEND_BAD_ARGUMENT (-1) /* unknown descriptor, bad pointer, length or kind */
#define WS_SEND_CLOSED (-2)       /* the connection is closing or has ended */
#define WS_SEND_QUEUE_FULL (-3)   /* the write queue is full: the peer is not reading */
#define WS_SEND_INVALID_UTF8 (-4) /* WS_KIND_TEXT bytes that are not valid UTF-8 */

/*
 * Called once per complete received message; the bytes are valid only during
 * the call. Once a connection has ended it is called once more, just before
 * the close callback, with WS_KIND_CLOSE and the bytes of a close frame: the
 * close code in two bytes, most significant first, then the UTF-8 reason.
 * The code is the peer's, or the one this library failed the connection
 * with (1002 protocol error, 1007 invalid UTF-8, 1009 message too big), or
 * 1006 when the connection ended without a close frame.
 */
typedef int (*WebSocketDataCallback)(int fd, WebsocketData_Type kind, char *data, unsigned int len);
/* Called exactly once per connection, when it has ended for whatever reason. */
typedef int (*WebSocketCloseCallback)(int fd);

/*
 * Connects to ws://host:port<path> and completes the opening handshake.
 * `host` is a name, an IPv4 or an IPv6 address (brackets allowed), optionally
 * after a scheme: "ws://" is the same as none, "wss://" connects over TLS
 * (1.2 or later). Over TLS the server's certificate must chain to the
 * system's trust store, or, when the environment variable MIVO_CA_FILE names
 * a PEM file, to the CAs in that file alone, and must name `host` in its
 * subjectAltName (a common name alone is not taken);
 * a host name is also sent as SNI. A certificate that fails this, or a
 * server that does not speak TLS, fails the call: there is no fallback to
 * plain WebSocket. The port is always `port`, whatever the scheme.
 * Resolving, connecting, the TLS handshake and the WebSocket handshake each
 * give up after 5 seconds. Host or path with control
 * characters (or a path with spaces) are refused. Must not be called from
 * inside a callback.
 * Returns a descriptor of 1 or more once the connection is open, 0 or less on failure.
 * Messages over 16 MiB from the peer end the connection (close code 1009).
 * With the environment variable LIBWEBSOCKET_DEFLATE set to 1, the
 * connection offers permessage-deflate compression to the server.
 * The first call registers one exit handler for the process; it stops the
 * library's thread, after which no callback is made. Static objects that
 * callbacks use must therefore exist before that first call (or never be
 * destroyed), since later ones are destroyed before the handler runs.
 */
LIBWEBSOCKET_API int client_init(const char *host, int port, const char *path,
                                 WebSocketDataCallback on_data, WebSocketCloseCallback on_close);

/*
 * Why the calling thread's last client_init failed, for people, in English:
 * "<step>: <the system's words>", the step being one of "address" (refused
 * before any attempt), "resolve", "connect", "tls", "handshake", or just
 * "timed out". Empty after a success. Valid until the thread's next client_init.
 */
LIBWEBSOCKET_API const char *webSocket_openError(void);

/*
 * Queues one message. `flag` is reserved and should be 1. With WS_KIND_CLOSE the
 * connection is closed with the bytes as reason (at most 123 bytes are kept,
 * cut at a character boundary). Ping and pong payloads are cut to 125 bytes.
 * Returns the number of payload bytes accepted, or one of the negative
 * WS_SEND_* values below; a refused message is not sent and, unless the
 * connection has already ended, the connection stays open.
 * A write that fails later ends the connection and fires the close callback.
 * Never blocks. Safe from any thread, callbacks included; the messages
 * sent from one thread go out in the order of the calls.
 */
LIBWEBSOCKET_API int webSocket_send(int fd, const char *data, int len, int flag, WebsocketData_Type kind);

/* Sleeps for the given number of milliseconds. */
LIBWEBSOCKET_API void webSocket_delayms(int ms);

/*
 * Closes the connection cleanly, after what is already queued, and frees the
 * descriptor. The close callback still fires once; called from any other
 * thread than the library's, this waits (a few seconds at most) until it has.
 * Returns 0, or negative for an unknown or already ended descriptor.
 */
LIBWEBSOCKET_API int webSocket_close(int fd);

#ifdef __cplusplus
}
#endif

#endif /* LIBWEBSOCKET_H */
