// What a step that can fail gives back: its value, or its failure as a value of its own type. The
// caller reads which; nothing is signalled by an empty string, a -1, an out-parameter or a throw.
// It sits in the lowest layer so that every layer's steps speak it alike.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// The failure of a step whose caller only reports it.
struct Failure {
    std::string message; // UTF-8, one line, for a log or a usage error
};

// The value of a step that gives nothing back but may fail.
struct Done { };

// T is the value, E the failure: a struct the caller can act on (a kind, a line, a status), or
// Failure where a message is all there is to tell.
template <typename T = Done, typename E = Failure> class [[nodiscard]] Result {
    static_assert(!std::is_same_v<T, E>, "a value and a failure of one type cannot be told apart");

public:
    using Value = T;
    using Error = E;

    Result(T value)
        : outcome_(std::in_place_index<0>, std::move(value))
    {
    }
    Result(E failure)
        : outcome_(std::in_place_index<1>, std::move(failure))
    {
    }

    bool ok() const { return outcome_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return std::get<0>(outcome_); }
    T& value() & { return std::get<0>(outcome_); }
    T&& value() && { return std::get<0>(std::move(outcome_)); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    const T& operator*() const& { return value(); }

    // Only when !ok().
    const E& failure() const& { return std::get<1>(outcome_); }
    E&& failure() && { return std::get<1>(std::move(outcome_)); }
    const std::string& message() const requires requires(const E& e) { e.message; }
    {
        return failure().message;
    }

private:
    std::variant<T, E> outcome_;
};
