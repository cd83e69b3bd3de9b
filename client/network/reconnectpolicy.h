#ifndef RECONNECTPOLICY_H
#define RECONNECTPOLICY_H

#include <functional>

// Pauses between reconnection attempts: the first period, doubling up to the
// cap, each shortened by a random part of up to a quarter so that many clients
// cut off together do not all come back in the same instant.
class ReconnectPolicy
{
public:
    static constexpr int kFirstMs = 1500;
    static constexpr int kMaxMs = 30000;

    // A number in [0, 1); the default draws from QRandomGenerator.
    using Random = std::function<double()>;

    explicit ReconnectPolicy(int firstMs = kFirstMs, int maxMs = kMaxMs, Random random = {});

    // The pause before the next attempt, in milliseconds.
    int next();
    // After a success the next loss starts again with the first period.
    void reset();

    int firstMs() const { return m_firstMs; }
    int maxMs() const { return m_maxMs; }

private:
    int m_firstMs;
    int m_maxMs;
    int m_nominalMs;
    Random m_random;
};

#endif // RECONNECTPOLICY_H
