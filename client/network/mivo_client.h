#ifndef MIVO_CLIENT_H
#define MIVO_CLIENT_H

#include <string>

#include "libwebsocket.h"

class QObject;

// Opens the connection; the descriptor (1 or more), or -1 when none was made.
int mivo_init(std::string address, int port);
// The one object that receives every network event; replaces an earlier one.
void setObj(QObject *receiver);
QObject *receiverObject();
// Unregisters receiver if it is the registered one and waits until no event
// is being delivered to it; a receiver calls this before it is destroyed.
void releaseObj(QObject *receiver);

// The callbacks handed to the library; they run on its thread.
int client_callBack(int fd, WebsocketData_Type type, char *data, unsigned int len);
int client_callCloseed(int fd);

// Builds the client's requests and sends them on the stored descriptor.
class MIVO_client
{
public:
    static void setfd(int fd);
    // True when the request was handed to the connection.
    static bool sendTEXT(std::string to, std::string message);
    static void sendTEXT_uuid(std::string uuid, std::string message);
    static void hi();
    static void join(std::string nickname);
    static void getLineClient();

    // The request texts, shared with the window's own operations of the same names.
    static std::string hiRequest();
    static std::string joinRequest(const std::string &nickname);
    static std::string getLineClientRequest();

    static int wsfd;
};

#endif // MIVO_CLIENT_H
