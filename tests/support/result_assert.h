// ASSERT_OK(expr) / EXPECT_OK(expr): the Result holds a value; on failure the
// message shows the expression and the error's text.
#pragma once

#include <gtest/gtest.h>

#include <expected>

#include "common/error.h"

namespace tavrine::test {

template <class T>
::testing::AssertionResult holdsValue(const char* expression, const std::expected<T, Error>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " failed: " << result.error().text;
}

}  // namespace tavrine::test

#define ASSERT_OK(expr) ASSERT_PRED_FORMAT1(::tavrine::test::holdsValue, expr)
#define EXPECT_OK(expr) EXPECT_PRED_FORMAT1(::tavrine::test::holdsValue, expr)
