#pragma once

#include <QString>

// Settings that only the test suite and the benchmarks change. The product never touches them, so the
// program runs with its built-in values.
namespace TestSettings {

// Divides the product's long waits (greeting wait, stream time-out, silent waits) so that no test
// waits minutes. 1 in the product.
void setWaitDivisor(int divisor);
int scaledMs(int productMs);

// Replaces the network prefix that completes a dotless address at Connect. Empty in the product,
// which then uses DefaultNetworkPrefix.
void setNetworkPrefix(const QString& prefix);
QString networkPrefix(const QString& productPrefix);

} // namespace TestSettings
