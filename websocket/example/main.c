/* The smallest program on an installed libwebsocket: connects, sends one
 * text, prints the first message that comes back, and closes. */
#include <libwebsocket.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Set from the data callback and polled by main's loop; volatile makes each poll read it anew. */
static volatile int answered;

static int on_data(int fd, WebsocketData_Type kind, char *data, unsigned int len)
{
    (void)fd;
    if (kind == WS_KIND_TEXT && !answered) {
        printf("got: %.*s\n", (int)len, data);
        answered = 1;
    }
    return 0;
}

static int on_close(int fd)
{
    printf("connection %d ended\n", fd);
    return 0;
}

int main(int argc, char **argv)
{
    const char *host = argc > 1 ? argv[1] : "127.0.0.1";
    const int port = argc > 2 ? atoi(argv[2]) : 9753;
    /* A result of zero or below is taken as a failed connection; otherwise fd names the connection
       in later calls. */
    const int fd = client_init(host, port, "/null", on_data, on_close);
    if (fd <= 0) {
        fprintf(stderr, "could not connect to %s:%d\n", host, port);
        return 1;
    }
    const char *hello = "{\"stype\":\"hi~\",\"message\":\"hello\"}";
    webSocket_send(fd, hello, (int)strlen(hello), 1, WS_KIND_TEXT);
    /* Waits at most 50 × 100 ms, about five seconds, for the reply. */
    for (int i = 0; i < 50 && !answered; ++i)
        webSocket_delayms(100);
    webSocket_close(fd);
    /* Exit status 2 tells a missing reply apart from a failed connection, which exits with 1. */
    return answered ? 0 : 2;
}
