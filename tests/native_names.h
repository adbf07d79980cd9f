#pragma once
// Files and folders named by bytes, which a QString may not hold ("caf\xE9.txt"), made in a folder for one
// test and removed by those bytes when it ends (Qt removes by decoded names and would leave them behind).

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class NativeNames
{
public:
    // Makes each name in `folder`, in order: a name ending in "/" a folder, any other a file holding its name.
    // ok() tells whether all were made.
    NativeNames(const QString &folder, const QByteArrayList &names)
        : m_folder(QFile::encodeName(folder) + '/')
    {
        for (const QByteArray &name : names) {
            const QByteArray path = m_folder + name;
            bool made = false;
            if (name.endsWith('/')) {
                made = ::mkdir(path.constData(), 0700) == 0;
            } else if (const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600); fd >= 0) {
                made = ::write(fd, name.constData(), size_t(name.size())) == name.size();
                made = ::close(fd) == 0 && made;
            }
            if (!made) {
                m_ok = false;
                return;
            }
            m_made.prepend(name);
        }
    }
    ~NativeNames()
    {
        for (const QByteArray &name : m_made)
            name.endsWith('/') ? ::rmdir((m_folder + name).constData()) : ::unlink((m_folder + name).constData());
    }
    NativeNames(const NativeNames &) = delete;
    NativeNames &operator=(const NativeNames &) = delete;

    bool ok() const { return m_ok; }
    // The folder's path as bytes, ending in "/".
    QByteArray folder() const { return m_folder; }

private:
    QByteArray m_folder;
    QByteArrayList m_made; // last made first
    bool m_ok = true;
};
