#pragma once

#include <QString>

// The server's lock name, and the machine-wide folder of the lock files (the
// build-time folder, or the temporary folder where it does not exist). The
// update installer finds the running server through the same two.
inline constexpr char ServerLockName[] = "Varnok Cdkey Server";
QString MachineLockFolder();

// Machine-wide single-instance lock: an flock on a file in a machine-wide
// folder. The kernel drops the lock when the holder dies, so a crashed copy
// never blocks the next start. The holder's PID is written into the file so
// the update installer can find and stop the running server.
//
// The folder (/run/lock) is writable by every account: the file is opened
// without following a symbolic link, and used only when it is a regular
// file of this process's user with no other hard link. Anything else was
// planted or left by another account; it is neither written nor truncated,
// and refusal() says what was found.
class SingleInstanceLock {
public:
    // `name` is the lock's machine-wide name; `folder` holds the lock file.
    SingleInstanceLock(const QString& name, const QString& folder);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process now holds the lock.
    bool acquired() const { return fd_ >= 0; }
    // Why the lock file could not be used, as one sentence naming it; empty
    // when the lock was taken or another copy holds it.
    const QString& refusal() const { return refusal_; }
    const QString& filePath() const { return path_; }

    // Lock file path for a lock name in a folder.
    static QString lockFilePath(const QString& name, const QString& folder);
    // PID written by the current holder, or 0 when nobody holds the lock
    // (or the file is none this user may trust: a link, another's file).
    static long holderPid(const QString& filePath);

private:
    QString path_;
    QString refusal_;
    int fd_ = -1;
};
