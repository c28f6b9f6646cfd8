// kestrin-cli's arguments on POSIX systems.
#include "cli/process.h"

#include <gtest/gtest.h>

namespace kestrin::cli {
namespace {

TEST(Utf8Arguments, DropsTheProgramName)
{
    char program[] = "kestrin-cli";
    char command[] = "inspect";
    char* argv[] = {program, command, nullptr};
    EXPECT_EQ(Utf8Arguments(2, argv), std::vector<std::string>{"inspect"});
}

// A program may be started with no arguments at all, not even its own name.
TEST(Utf8Arguments, TakesAnEmptyArgumentVector)
{
    char* argv[] = {nullptr};
    EXPECT_EQ(Utf8Arguments(0, argv), std::vector<std::string>{});
}

} // namespace
} // namespace kestrin::cli
