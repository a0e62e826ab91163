#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>
#include <vector>

// The libpq connection string of cdset.ini, as keyword/value pairs. A
// password in it is dropped: it would sit in a plain settings file and end
// up in logs and screenshots; the password comes from a pgpass file (the
// user's ~/.pgpass, or "passfile=" in the string). Nothing this class gives
// out (redacted(), the pairs) ever holds the password. Other secret options
// ("sslpassword") are kept to connect with but never shown.
class PgConnectionString {
public:
    // Parses "key=value ..." or a postgresql:// URI. Throws PellixError for a
    // string libpq cannot read; the message does not quote the string.
    explicit PgConnectionString(const QString& text);

    bool hadPassword() const { return hadPassword_; }
    bool hasKeyword(const char* keyword) const;
    QString value(const char* keyword) const;

    // Adds keyword=value unless the string already gives the keyword.
    void setDefault(const char* keyword, const QString& value);

    // "host=db1,db2 dbname=pellix user=gangnam": what we connect with, for
    // log lines and the status line; no secret option in it.
    QString redacted() const;

    const std::vector<std::pair<QByteArray, QByteArray>>& pairs() const { return pairs_; }

private:
    std::vector<std::pair<QByteArray, QByteArray>> pairs_;
    QList<QByteArray> secret_;   // keywords of pairs_ that redacted() leaves out
    bool hadPassword_ = false;
};

// The string with every password=... and sslpassword=... value replaced by
// "***", for the rare line that must show the text as the operator wrote it.
QString RedactConnectionText(const QString& text);
