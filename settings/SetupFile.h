#pragma once

#include <QString>

struct SecuritySettings;

// The three operator settings in cdset.ini, section "setup". Every getter
// reads the file anew, so a saved change applies to the next request and
// the next time-out run without a restart.
class SetupFile {
public:
    static constexpr bool DefaultRandomKey = true;
    static constexpr bool DefaultCheckUseTimeout = false;
    static constexpr int DefaultTimeoutHour = 12;

    explicit SetupFile(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    bool randomKeyOrder() const;
    bool checksLeaseTimeOut() const;
    int timeOutHours() const;

    // Writes "random_key" and "check_use_timeout", then the hour text as
    // "timeout_hour". An hour text that is not a 32-bit integer fails with
    // "'<text>' is not a valid integer value" after the two flags are saved;
    // a file that cannot be written fails with "Unable to write to <path>".
    void save(bool randomKey, bool checkUseTimeout, const QString& hourText) const;
    // The same, with the "security" section saved along with the two flags:
    // a bad hour text does not keep the room's security from being saved.
    // Default settings are not written into a file without that section.
    void save(bool randomKey, bool checkUseTimeout, const QString& hourText, const SecuritySettings& security) const;

private:
    void saveWith(bool randomKey, bool checkUseTimeout, const QString& hourText, const SecuritySettings* security) const;

    QString path_;
};
