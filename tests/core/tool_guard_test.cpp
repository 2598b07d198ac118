/*
 * Checks that run_guarded passes an answer through with the message untouched, and turns an
 * exception into false plus a text.
 */
#include "core/task/tool_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ToolGuard, AnEscapedExceptionBecomesTheFailureTextAndAnAnswerPassesThrough) {
    std::string message = "工具的文字";
    EXPECT_TRUE(lq::run_guarded([] { return true; }, message));
    EXPECT_EQ(message, "工具的文字");
    // A lambda that only throws would deduce void, hence the explicit bool.
    EXPECT_FALSE(lq::run_guarded([]() -> bool { throw std::runtime_error("boom"); }, message));
    EXPECT_EQ(message, "执行异常：boom");
    EXPECT_FALSE(lq::run_guarded([]() -> bool { throw 42; }, message));
    EXPECT_EQ(message, "执行异常（未知类型）");
}
