#ifndef RANDOMUUID_H
#define RANDOMUUID_H

#include <string>

// 128 random bits from the kernel, written lower-case as 8-4-4-4-12 hex digits.
std::string randomUuid();

#endif // RANDOMUUID_H
