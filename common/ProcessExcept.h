#pragma once

#include <exception>
#include <utility>

// The application-wide handler for errors that escape an event or timer
// handler: logs "ProcessExcept : " + the message; the program goes on.
void ProcessExcept(const std::exception& error);

// Runs one handler body; an error that leaves it reaches ProcessExcept.
// Qt itself is not exception-safe, so every handler boundary uses this
// instead of letting errors unwind through the event loop.
template <typename F>
void Guarded(F&& body)
{
    try {
        std::forward<F>(body)();
    } catch (const std::exception& error) {
        ProcessExcept(error);
    }
}
