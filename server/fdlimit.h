#ifndef FDLIMIT_H
#define FDLIMIT_H

#include <string>

// The open-file limit: every connection is a descriptor, and distributions
// start services with a soft limit (1024) far below what the kernel allows.
class FdLimit
{
public:
    // Raises the soft limit to the hard one; returns a line saying what it did.
    static std::string raiseToHard();
};

#endif // FDLIMIT_H
