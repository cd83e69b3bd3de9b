#include "clientlog.h"

// Information and above by default, so debug lines need a rule to appear.
Q_LOGGING_CATEGORY(lcClient, "mivo.client", QtInfoMsg)
