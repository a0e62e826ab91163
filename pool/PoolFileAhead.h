#pragma once

#include "pool/PoolFile.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// List.ini parsed ahead of time. Parsing the file is most of a request's
// work besides the save; done while the server is idle, after the previous
// reply has left, a request only reads the file and compares bytes.
//
// open() always shows the operation what the file holds at that moment: a
// parse is used only when the file holds exactly the bytes it was made
// from (an operator's edit of the same length is still seen), otherwise the
// file is parsed then and there. A parse is used at most once: the
// operation changes it in memory.
class PoolFileAhead {
public:
    explicit PoolFileAhead(QString path) : path_(std::move(path)) {}

    // Reads and parses the file for the next open(). A missing or unreadable
    // file leaves nothing prepared.
    void prepare();
    bool isPrepared() const { return prepared_.has_value(); }

    // One load of the file, as PoolFile(path) would make it.
    PoolFile open();

    // Keeps a spent operation's file until the next prepare(): freeing a
    // large parse takes a good part of a request's time, and the reply
    // should not wait for it.
    // Without an event loop nobody calls prepare(); a few are kept at most.
    void retire(PoolFile&& file);

private:
    struct Parsed {
        QByteArray bytes;
        IniFile ini;
    };
    static bool ReadPool(const QString& path, QByteArray& bytes);

    QString path_;
    std::optional<Parsed> prepared_;
    std::vector<PoolFile> retired_;
};
