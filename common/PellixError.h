#pragma once

#include <QString>
#include <stdexcept>

// The one exception type of the system. Its message is the text that ends
// up in the debug log ("ProcessExcept : " + message, or a handler's line).
class PellixError : public std::runtime_error {
public:
    explicit PellixError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// Message of any exception as text, for the handlers that log it.
QString ErrorMessage(const std::exception& error);
