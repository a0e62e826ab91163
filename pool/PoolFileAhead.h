#pragma once

#include "pool/PoolFile.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// List.ini as this server last read or saved it, so that a request parses
// the file only when it changed. Besides the save, parsing the file is most
// of a request's work, and it grows with the pool.
//
// open() always shows the operation what the file holds at that moment. The
// copy kept is used when the file is still the one it was made from: the
// same file (device and inode), size and time stamps (modification and
// change, to the nanosecond). A stamp taken within a tick of the
// filesystem's clock of the file's last change cannot tell a later edit in
// that same tick from none, so such a copy is compared byte for byte before
// use (an operator's edit of the same length is still seen). Anything else
// is read and parsed then and there: at most once per request.
//
// The copy is lent, not copied: an operation owns it until retire(), and
// it comes back only from an operation that left the file as it found it or
// saved it (a failed save leaves nothing kept, and the next open reads).
class PoolFileAhead {
public:
    explicit PoolFileAhead(QString path) : path_(std::move(path)) {}

    // While the server is idle: with nothing kept, reads and parses the file
    // for the next open(); with a kept copy whose stamp was too recent to
    // trust, compares its bytes once, so the next open() needs only a stat;
    // and now and then parses the kept copy afresh from its bytes (a
    // document changed request after request keeps its removed lines). A
    // missing or unreadable file leaves nothing kept.
    void prepare();
    bool isPrepared() const { return kept_.has_value(); }
    // The copy kept waits for the filesystem's tick to pass before a
    // prepare() can make its stamp enough (about 20 ms).
    bool awaitsTick() const { return kept_ && kept_->racy; }

    // One load of the file, as PoolFile(path) would make it.
    PoolFile open();

    // Takes back an operation's file: kept for the next open() when it is
    // what the file holds (saved by it, or unchanged since it was lent),
    // otherwise freed at the next prepare(), once the reply has left
    // (freeing a large parse takes a good part of a request's time).
    void retire(PoolFile&& file);

    // Parses made since this was created (for tests and the benchmark).
    int parseCount() const { return parses_; }

private:
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Kept {
        IniFile ini;
        Stamp stamp;
        QByteArray bytes;   // what the file held when the stamp was taken
        bool racy = false;  // the stamp cannot tell a change in the same tick
        int reuses = 0;
    };
    struct Lent {
        quint64 loadNumber = 0;
        Stamp stamp;
        QByteArray bytes;
        bool racy = false;
        int reuses = 0;
    };
    static std::optional<Stamp> stampOf(const QString& path);
    static bool readPool(const QString& path, QByteArray& bytes, Stamp& stamp);
    static bool isRacy(const Stamp& stamp);
    bool diskHolds(const QByteArray& bytes) const;
    Kept parse(QByteArray bytes, const Stamp& stamp);

    QString path_;
    std::optional<Kept> kept_;
    std::optional<Lent> lent_;   // what the last open() handed out was read from
    std::vector<PoolFile> retired_;
    quint64 loads_ = 0;
    int parses_ = 0;
};
