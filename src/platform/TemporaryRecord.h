#pragma once
// The hidden temporaries that runs and saves write before they put a file in place, and how a later run,
// save or start tells the ones a killed program left behind from everything else. A temporary is this
// user's own when it carries a mark (an extended attribute tied to the user's key and to that very file) or,
// where the file system keeps no extended attributes, when it is recorded, before it holds a byte, in this
// user's record of temporaries beside the bookmark key. Runs and saves share the one record.

#include "platform/PosixFiles.h"

#include <QByteArray>
#include <QString>

#include <atomic>

namespace TemporaryRecord {

// Whose temporaries: a run's outputs, or a document's saves. Their names never look alike, and the clean-up
// of one kind never touches the other's.
enum class Kind { Run, Save };

// The key the marks are made with and the record lives beside: the bookmark key's path and a keyed digest
// under it. Given once by the layer that holds the key; until then nothing is marked or recorded.
using KeyFilePath = QString (*)();
using UserDigest = QByteArray (*)(const QByteArray &message);
void useUserKey(KeyFilePath keyFilePath, UserDigest userDigest);

// Which start of which machine this is: the first half of the kernel's boot id (random at every start).
// Empty when it cannot be read.
const QByteArray &machineStartTag();

// The prefix of a run's temporaries (hidden, in the destination folder): ".ombrelock-<machine start>-<random>",
// the middle part telling which start of which machine made it.
inline const QString kRunPrefix = QStringLiteral(".ombrelock-");
// The prefix of a save's temporary, in the folder of the file it replaces: short, whatever the length of the
// document's name, and distinct from the temporaries of runs.
inline constexpr char kSavePrefix[] = ".ombrelock.save-";

// A new name for a temporary of `kind`.
QByteArray temporaryName(Kind kind);
// Whether `name` has the form of a temporary of `kind` (of any machine or start).
bool isTemporaryName(const QString &name, Kind kind);

// Makes a new temporary of `kind` in the folder open on `folder`, opened with `access` (O_WRONLY or O_RDWR) and
// `mode`, and locked (flock) for as long as it is open, which tells a clean-up that it is in use. It is
// unnamed where the file system allows (*name is then empty); else it has a new temporary name, in *name,
// checked once locked to be still that file (a clean-up may take a name between its creation and the lock).
// Marking or recording a named one is the caller's. -1 with *error (an errno) when none can be made.
int create(int folder, Kind kind, int access, mode_t mode, QByteArray *name, int *error);

// The extended attribute that marks a temporary as made by this user's program: HMAC-SHA256, under the
// user's bookmark key, of a text naming the kind of temporary, its device, inode and birth time.
inline constexpr char kMarkAttribute[] = "user.ombrelock.temporary";
// Marks the temporary open on `fd`; false where the file system keeps no mark (or marks are turned off).
bool mark(int fd, Kind kind);
// Whether the file open on `fd` carries the mark of a temporary of `kind` made as that very file.
bool hasMark(int fd, Kind kind);
// Whether temporaries are marked where the file system allows (on by default); tests turn it off to cover
// the file systems without extended attributes.
void setMarksForTesting(bool allowed);

// The record of temporaries that carry no mark: "unmarked-temporaries" in the folder of the bookmark key,
// readable and writable by this user alone, one line for each temporary. It is used only as a regular file
// with a single name: a symbolic or hard link there is never written through.
QString recordPath();

// Records the temporary `name` open on `fd` in the folder open on `folder` (at `folderPath`), flushed to disk.
// *identity receives the file's. False when it could not be recorded: among other things when another
// program holds the record locked for longer than a short wait (once that has happened, for a minute no wait
// at all), or once `*stop` (may be null) is set while it waits.
bool record(int folder, const QByteArray &folderPath, const QByteArray &name, int fd, PosixFiles::Identity *identity,
            const std::atomic<bool> *stop = nullptr);
// Takes the temporary `name` of the folder open on `folder`, which is `identity`, out of the record (after the
// same short wait at most; a line left behind is dropped by a later clean-up).
void forget(int folder, const QByteArray &name, const PosixFiles::Identity &identity);

// Removes the temporaries of `kind` in the record (those of the folder open on `onlyIn` alone, when it is
// not -1) that their program left behind: only a file that is still the very file recorded (its folder,
// name, device, inode and birth time), a regular file of this user, that no program holds; a temporary still
// being made, by this program or another, is kept, and so is the record of a folder that cannot be reached
// now (a share not mounted). A record whose file has gone or is another file now is dropped. The clean-up of
// one folder does not wait for a record that another program holds (it is left for a later one); the one of
// every folder, at start-up, waits as record() does. Returns how many were removed.
int removeRecorded(Kind kind, int onlyIn = -1);

// How long record() and forget() wait for a record that another program holds (2 seconds by default).
void setLockWaitForTesting(int milliseconds);

// Removes from the folder open on `folder` the marked temporaries of `kind` that their program left behind
// when it ended without cleaning up: only a regular file of this user's that no program holds (its maker
// locks it for as long as it is open) and that carries the mark its maker gave it, checked on the open file.
// A run's temporaries are looked for only among those of this start of this machine. Returns how many were
// removed.
int removeMarked(int folder, Kind kind);

} // namespace TemporaryRecord
