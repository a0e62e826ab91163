#pragma once

#include <QHash>
#include <QString>

// Connections per peer address, capped, so that one PC cannot take every
// connection the server will hold. Counts what was added and not yet
// removed; an address leaves the table when its count reaches zero.
class AddressCap {
public:
    explicit AddressCap(int perAddress) : perAddress_(perAddress) {}

    // Counts one more for `address`; false (nothing counted) when it holds
    // the cap already.
    bool tryAdd(const QString& address);
    void remove(const QString& address);
    int count(const QString& address) const { return counts_.value(address); }
    int perAddress() const { return perAddress_; }

private:
    int perAddress_;
    QHash<QString, int> counts_;
};
