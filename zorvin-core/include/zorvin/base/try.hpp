// Error propagation for std::expected in one word.
//
//   auto store = ZORVIN_TRY(GraphStore::open(path));
//
// evaluates the expression; on failure the enclosing function returns the
// error (wrapped by the caller's error type's constructor if one exists from
// the inner error), otherwise the macro yields the value. ZORVIN_TRY_MAP lets
// the caller wrap the error explicitly:
//
//   auto bundle = ZORVIN_TRY_MAP(policy::load_bundle(p), PipelineError::invalid_config);
//
// Use the macros only as a whole statement (a call, an assignment, a return,
// a condition that is the macro alone) or as the initialiser of a local,
// never inside an aggregate initialiser, a braced list or a function's
// argument list: the early return there leaves a half-built object whose
// members already made are never destroyed. Take each value into a local first.
#pragma once

#include <expected>
#include <utility>

#define ZORVIN_TRY(expr)                                                   \
    ({                                                                     \
        auto zorvin_try_result_ = (expr);                                  \
        if (!zorvin_try_result_)                                           \
            return std::unexpected(std::move(zorvin_try_result_).error()); \
        std::move(zorvin_try_result_).value();                             \
    })

#define ZORVIN_TRY_MAP(expr, wrap)                                               \
    ({                                                                           \
        auto zorvin_try_result_ = (expr);                                        \
        if (!zorvin_try_result_)                                                 \
            return std::unexpected(wrap(std::move(zorvin_try_result_).error())); \
        std::move(zorvin_try_result_).value();                                   \
    })

// For expected<void, E>: propagate the error, yield nothing.
#define ZORVIN_TRY_VOID(expr)                                              \
    do {                                                                   \
        auto zorvin_try_result_ = (expr);                                  \
        if (!zorvin_try_result_)                                           \
            return std::unexpected(std::move(zorvin_try_result_).error()); \
    } while (0)
