#ifndef CLIENTLOG_H
#define CLIENTLOG_H

#include <QLoggingCategory>

// chat_client's diagnostic lines on standard error. Off by default; shown with
// QT_LOGGING_RULES="mivo.client.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcClient)

#endif // CLIENTLOG_H
