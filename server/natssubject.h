#ifndef NATSSUBJECT_H
#define NATSSUBJECT_H

#include <string>

// Names chosen by users (accounts, rooms, nodes) as one NATS subject token:
// any byte may be in a name, but dots, wildcards and spaces break a subject,
// so the token is the name's bytes in lower-case hex.
class NatsSubject
{
public:
    static std::string token(const std::string &name);
};

#endif // NATSSUBJECT_H
