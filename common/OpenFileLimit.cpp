/*
 * Reads the open-file limits, lifts the soft limit to the hard one when they differ, and turns
 * each outcome into one log line, with the errno text when a call fails.
 */
#include "common/OpenFileLimit.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

QString RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("Open files : limit unknown: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    const rlim_t before = limit.rlim_cur;
    if (limit.rlim_cur == limit.rlim_max)
        return QStringLiteral("Open files : limit %1").arg(qulonglong(before));
    // Only the soft limit moves; the hard limit keeps its value.
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("Open files : limit %1 kept: %2").arg(qulonglong(before)).arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QStringLiteral("Open files : limit raised from %1 to %2").arg(qulonglong(before)).arg(qulonglong(limit.rlim_max));
}
