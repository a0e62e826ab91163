#pragma once

#include <QByteArray>
#include <QString>
#include <mutex>

// A size-capped log file that rotates: "pellix.log" grows to `capBytes`,
// then becomes "pellix.log.1" (the older ones move up, the oldest beyond
// `keep` is removed) and a new "pellix.log" starts. Every line is one
// append write(), no fsync: a line costs a system call, not a disk flush,
// and a crash of the process loses nothing already written. Safe from
// several threads; two processes (the server and its update installer)
// may append to the same file: a rotation done by one is noticed by the
// other, which then reopens instead of rotating again.
class LogFile {
public:
    static constexpr qint64 DefaultCapBytes = 1024 * 1024;
    static constexpr int DefaultKeep = 4;

    LogFile(QString path, qint64 capBytes = DefaultCapBytes, int keep = DefaultKeep);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const QString& path() const { return path_; }

    // Appends one line (a line end is added). Never throws; a line that
    // cannot be written is dropped.
    void writeLine(const QByteArray& line);

private:
    bool openFile();
    void rotate();

    std::mutex mutex_;
    QString path_;
    QByteArray encodedPath_;
    qint64 capBytes_;
    int keep_;
    int fd_ = -1;
    qint64 size_ = 0;
};

// The log file's name in the executable's folder.
inline constexpr char LogFileName[] = "pellix.log";
