// Result<T>: a value or the error text the user reads unchanged.
#pragma once

#include <expected>
#include <string>
#include <utility>

template <class T>
struct [[nodiscard]] Result : std::expected<T, std::string> {
    using std::expected<T, std::string>::expected;
    Result() requires std::is_void_v<T> = default;
};

inline std::unexpected<std::string> fail(std::string text)
{
    return std::unexpected<std::string>(std::move(text));
}

// Early return of an error, keeping the value: TRY(value, read_something()). The error goes up
// as it is, so the function's own result type decides what it becomes (a tool answer makes an
// error text its tool error).
#define BRY_CONCAT_(a, b) a##b
#define BRY_CONCAT(a, b) BRY_CONCAT_(a, b)
#define TRY(name, expr)                                                    \
    auto BRY_CONCAT(name, _result) = (expr);                               \
    if (!BRY_CONCAT(name, _result))                                        \
        return std::unexpected(std::move(BRY_CONCAT(name, _result).error())); \
    [[maybe_unused]] auto name = std::move(*BRY_CONCAT(name, _result))

// Early return of an error from a Result<void>: TRY_VOID(write_something());
#define TRY_VOID(expr)                                                 \
    do {                                                               \
        if (auto try_void_result = (expr); !try_void_result)           \
            return std::unexpected(std::move(try_void_result.error())); \
    } while (false)
