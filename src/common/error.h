// The one error type of the program: a failure that carries the text shown to
// the user. Operations return Result<T>; nothing is thrown for expected failures.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tavrine {

struct Error {
  std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

}  // namespace tavrine
