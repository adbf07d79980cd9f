// Resident memory of a benchmark process, as Linux tells it in /proc/self/status.
#pragma once

#include <QByteArray>
#include <QFile>

#include <cstring>

#include <malloc.h>

// A field of /proc/self/status in KiB, `key` with its colon: "VmRSS:" (resident now) or "VmHWM:" (the resident
// high-water mark); -1 when it cannot be read.
inline qint64 statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Gives freed memory back and resets the high-water mark to what is resident now (Linux >= 4.0); false when
// the mark cannot be reset (the process's peak so far is then what VmHWM reports).
inline bool resetPeak()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
