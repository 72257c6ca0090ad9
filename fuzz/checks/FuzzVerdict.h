#pragma once

#include <QStringList>

#include <cstdio>
#include <cstdlib>

// A broken rule is a finding like a crash: libFuzzer keeps the input that caused the abort.
inline int AbortOnFindings(const QStringList& findings)
{
    if (findings.isEmpty())
        return 0;
    for (const QString& finding : findings)
        std::fprintf(stderr, "finding: %s\n", finding.toLocal8Bit().constData());
    std::abort();
}
