#ifndef MIVO_CLIENT_H
#define MIVO_CLIENT_H

#include <initializer_list>
#include <string>

#include "mivojson.h"

#include "libwebsocket.h"

class QObject;

// Opens the connection; the descriptor (1 or more), or -1 when none was made.
int mivo_init(std::string address, int port);
// Why this thread's last mivo_init made no connection ("<step>: <detail>", as
// the library says it); empty when it made one or none was tried.
std::string mivo_openError();
// The one object that receives every network event (MIVO_Event), on the GUI
// thread: in the program the ServerConnection. Replaces an earlier one; a
// destroyed receiver is unregistered by itself.
void setObj(QObject *receiver);
// The registered receiver, or null (test hook).
QObject *receiverObject();

// The callbacks handed to the library; they run on its thread and only queue
// the event for the GUI thread.
int client_callBack(int fd, WebsocketData_Type type, char *data, unsigned int len);
int client_callCloseed(int fd);

// Builds the client's requests and sends them on the stored descriptor, the
// one the ServerConnection keeps here. Sending does nothing while it is
// negative.
class MIVO_client
{
public:
    static void setfd(int fd);
    static void sendTEXT(std::string to, std::string message);
    static void sendTEXT_uuid(std::string uuid, std::string message);
    static void hi();
    static void join(std::string nickname);
    // A join that also names this run of the program (a random text kept for
    // the run), by which the server knows a message sent again, and, when not
    // empty, carries the password of the name's account.
    static void join(const std::string &nickname, const std::string &instance, const std::string &password);
    static void getLineClient();

    // A chat request of kind stype ("to" or "toUUID") that carries id for
    // the server's confirmation; true when the connection took it.
    static bool sendChat(const char *stype, const std::string &recipient, const std::string &message,
                         const std::string &id);
    // The text of that request, as sendChat would send it.
    static std::string chatRequest(const char *stype, const std::string &recipient, const std::string &message,
                                   const std::string &id);

    // A text to a group room, or to everyone online when room is empty, with
    // id for the confirmation; true when the connection took it.
    static bool sendGroup(const std::string &room, const std::string &message, const std::string &id);
    // The text of that request, as sendGroup would send it.
    static std::string groupRequest(const std::string &room, const std::string &message, const std::string &id);

    // Any other request: {"stype": stype, fields...}; true when the connection took it.
    static bool request(const char *stype, std::initializer_list<MivoJson::Field> fields);

    static int wsfd;
};

#endif // MIVO_CLIENT_H
