#pragma once

#include <QString>
#include <cstdint>
#include <vector>

class Clock;

// Login attempts per address: after MaxFailures wrong passwords within
// WindowMs the address may not try again until WindowMs after the first of
// them; a right password clears its count. At most MaxAddresses are
// remembered (the one remembered longest goes first), so a sweep of
// addresses cannot grow the table. Main thread only.
class LoginThrottle {
public:
    static constexpr int MaxFailures = 5;
    static constexpr uint32_t WindowMs = 5 * 60 * 1000;
    static constexpr int MaxAddresses = 256;

    explicit LoginThrottle(const Clock& clock) : clock_(clock) {}

    // Whether `address` may try a password now.
    bool allows(const QString& address);
    // Seconds until it may (0 when it may now).
    int secondsLeft(const QString& address);
    void noteFailure(const QString& address);
    void noteSuccess(const QString& address);

private:
    struct Record {
        QString address;
        uint32_t firstAt = 0;
        int failures = 0;
    };
    Record* find(const QString& address);
    void dropExpired();

    const Clock& clock_;
    std::vector<Record> records_;   // oldest first
};
