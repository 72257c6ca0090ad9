#include "Loader/TestSettings.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> waitDivisor{1};
QString prefixOverride;
} // namespace

namespace TestSettings {

void setWaitDivisor(int divisor)
{
    waitDivisor = std::max(1, divisor);
}

int scaledMs(int productMs)
{
    return std::max(1, productMs / waitDivisor.load());
}

void setNetworkPrefix(const QString& prefix)
{
    prefixOverride = prefix;
}

QString networkPrefix(const QString& productPrefix)
{
    return prefixOverride.isEmpty() ? productPrefix : prefixOverride;
}

} // namespace TestSettings
