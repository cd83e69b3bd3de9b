#ifndef CHATWINDOWS_H
#define CHATWINDOWS_H

#include <QApplication>
#include <QList>
#include <QWidget>

#include "chatform.h"

// Every chat window that exists, shown or hidden (they are top-level widgets).
inline QList<chatForm *> chatWindows()
{
    QList<chatForm *> found;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *chat = qobject_cast<chatForm *>(w))
            found << chat;
    }
    return found;
}

#endif // CHATWINDOWS_H
