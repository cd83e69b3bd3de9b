#ifndef SINGLETON_H
#define SINGLETON_H

#include <QMutex>
#include <QMutexLocker>

// One lazily created instance of T, made with no parent (the default argument) and never deleted.
// Every instantiation has its own mutex: building the picker asks for the
// configuration while the picker's lock is held.
template <typename T>
class Singleton
{
public:
    static T *getInstance()
    {
        QMutexLocker lock(&mutex);
        if (instance == nullptr)
            instance = new T();
        return instance;
    }

private:
    static inline T *instance = nullptr;
    static inline QMutex mutex;
};

#endif // SINGLETON_H
