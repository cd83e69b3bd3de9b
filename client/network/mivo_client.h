#ifndef MIVO_CLIENT_H
#define MIVO_CLIENT_H

#include <string>

#include <QtGlobal>

#include "deliverytracker.h"
#include "libwebsocket.h"

class QObject;

// Opens the connection; the descriptor (1 or more), or -1 when none was made.
int mivo_init(std::string address, int port);
// The one object that receives every network event, on the GUI thread;
// replaces an earlier one. A destroyed receiver is unregistered by itself.
void setObj(QObject *receiver);
// The registered receiver, or null (test hook; windows ask it too).
QObject *receiverObject();

// The callbacks handed to the library; they run on its thread and only queue
// the event for the GUI thread.
int client_callBack(int fd, WebsocketData_Type type, char *data, unsigned int len);
int client_callCloseed(int fd);

// Builds the client's requests and sends them on the stored descriptor.
class MIVO_client
{
public:
    // A chat request: its id, and what became of it so far (DeliveryTracker).
    struct Sent
    {
        quint64 id = 0;
        DeliveryTracker::Outcome outcome = DeliveryTracker::Outcome::NotSent;
    };

    static void setfd(int fd);
    // Chat requests carry an "id" that a confirming server acknowledges.
    static Sent sendTEXT(std::string to, std::string message);
    static Sent sendTEXT_uuid(std::string uuid, std::string message);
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
