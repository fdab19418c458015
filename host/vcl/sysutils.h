#pragma once
// The silent abort: an exception that ends the running user action without a message.

#include <stdexcept>

/// Raised by Abort(); the application's dispatch swallows it without showing anything.
class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operação cancelada") {}
};

/// Abandons the running operation silently.
[[noreturn]] inline void Abort() { throw EAbort(); }
