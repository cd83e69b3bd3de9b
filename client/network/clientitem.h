#ifndef CLIENTITEM_H
#define CLIENTITEM_H

#include <QMetaType>
#include <QString>

class LitterIem;
class chatForm;

// One online user. The two widget pointers are filled in by the contact list
// only; the record does not own them.
struct clientItem
{
    int fd = 0;
    QString uuid;
    QString nickname;
    LitterIem *entry = nullptr;
    chatForm *chatWindow = nullptr;
};

Q_DECLARE_METATYPE(clientItem)

#endif // CLIENTITEM_H
