/*
 * Computes reconnection pauses from a nominal period that doubles on each call up to the cap. Each
 * pause is the nominal period less a random part of up to a quarter; reset starts over at the
 * first period.
 */
#include "reconnectpolicy.h"

#include <algorithm>

#include <QRandomGenerator>

constexpr int ReconnectPolicy::kFirstMs;
constexpr int ReconnectPolicy::kMaxMs;

ReconnectPolicy::ReconnectPolicy(int firstMs, int maxMs, Random random)
    : m_firstMs(std::max(1, firstMs))
    , m_maxMs(std::max(m_firstMs, maxMs))
    , m_nominalMs(m_firstMs)
    , m_random(random ? std::move(random) : Random([] { return QRandomGenerator::global()->generateDouble(); }))
{
}

int ReconnectPolicy::next()
{
    const int nominal = m_nominalMs;
    // Comparing against half the cap before doubling keeps the product from overflowing. With the
    // defaults the nominal periods run 1500, 3000, 6000, 12000, 24000, then 30000, because 24000
    // is above 15000.
    m_nominalMs = nominal > m_maxMs / 2 ? m_maxMs : nominal * 2;
    const double u = std::min(std::max(m_random(), 0.0), 1.0);
    // With u = 1 and a nominal 1500 the pause is 1500 - 375 = 1125; the result is never below 1
    // ms.
    return std::max(1, nominal - int(u * nominal / 4));
}

void ReconnectPolicy::reset()
{
    m_nominalMs = m_firstMs;
}
