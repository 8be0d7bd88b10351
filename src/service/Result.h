// What a step that can fail gives back: its value, or the failure with the reason in words. The
// caller reads which; nothing is signalled by an empty string, a -1 or an out-parameter.
#pragma once

#include <string>
#include <utility>
#include <variant>

struct Failure {
    std::string message; // UTF-8, one line, for a log or a usage error
};

// The value of a step that gives nothing back but may fail.
struct Done { };

template <typename T = Done> class [[nodiscard]] Result {
public:
    Result(T value)
        : outcome_(std::move(value))
    {
    }
    Result(Failure failure)
        : outcome_(std::move(failure))
    {
    }

    bool ok() const { return std::holds_alternative<T>(outcome_); }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return std::get<T>(outcome_); }
    T& value() & { return std::get<T>(outcome_); }
    T&& value() && { return std::get<T>(std::move(outcome_)); }
    const T* operator->() const { return &value(); }
    const T& operator*() const& { return value(); }

    // Only when !ok().
    const Failure& failure() const { return std::get<Failure>(outcome_); }
    const std::string& message() const { return failure().message; }

private:
    std::variant<T, Failure> outcome_;
};
