/*
 * Checks the command line parser at its limits, through tables of inputs with the result each must
 * give. Numbers are tested on their own first, then whole argument lists, then that accepted text
 * comes through byte for byte.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vostrel::parseCommandLine;
using vostrel::parseInt32;

struct NumberCase {
  std::string text;
  std::optional<std::int32_t> value;
};

TEST(CommandLine, Int32FollowsTheStrictDecimalRule) {
  // The accepted range ends at 2147483647 and -2147483648, and one step past either end gives
  // nullopt. The minimum is written as a subtraction because 2147483648 does not fit an int.
  const std::vector<NumberCase> cases = {
      {"2", 2},
      {"77", 77},
      {"+77", 77},
      {"-5", -5},
      {"0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++7", std::nullopt},
      {"+-7", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"0x4d", std::nullopt},
      {"4d", std::nullopt},
      {"1e3", std::nullopt},
      {"7.0", std::nullopt},
      {"\xEF\xBC\x97", std::nullopt},          // full-width digit seven
      {"\xD9\xA7", std::nullopt},              // Arabic-Indic digit seven
      {std::string("7\0", 2), std::nullopt},  // embedded NUL
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInt32(c.text), c.value) << "input: \"" << c.text << "\"";
  }
}

TEST(CommandLine, AcceptsExactlyThreeArgumentsWithAParentAboveOne) {
  struct Case {
    std::vector<const char*> argv;
    bool accepted;
  };
  // The count includes the program name, so accepted rows have four entries. The lowest accepted
  // parent is 2. An empty launcher or runtime passes, as do bytes that are not UTF-8.
  const std::vector<Case> cases = {
      {{"vostrel"}, false},
      {{"vostrel", "/l.sh", "77"}, false},
      {{"vostrel", "/l.sh", "77", "rt", "extra"}, false},
      {{"vostrel", "/l.sh", "2", "rt"}, true},
      {{"vostrel", "/l.sh", "+77", "rt"}, true},
      {{"vostrel", "/l.sh", "1", "rt"}, false},
      {{"vostrel", "/l.sh", "0", "rt"}, false},
      {{"vostrel", "/l.sh", "-5", "rt"}, false},
      {{"vostrel", "/l.sh", "", "rt"}, false},
      {{"vostrel", "", "77", ""}, true},
      {{"vostrel", "\xff\xfe\n-x", "77", "\x01\x02\n\xc3"}, true},
  };
  for (const auto& c : cases) {
    // Unlike the argv of main, these vectors have no null pointer after the last argument, so the
    // parser must stay within the count.
    const auto parsed = parseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(parsed.has_value(), c.accepted) << "argc " << c.argv.size();
  }
}

TEST(CommandLine, KeepsLauncherAndRuntimeVerbatim) {
  // 1048576 bytes, to show that a long launcher is neither refused nor cut.
  const std::string huge(1 << 20, 'x');
  const char* argv[] = {"vostrel", huge.c_str(), "+4242", "runtime \xe2\x80\xa6 \xff"};
  const auto parsed = parseCommandLine(4, argv);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->launcher, huge);
  EXPECT_EQ(parsed->parent, 4242);
  EXPECT_EQ(parsed->runtime, "runtime \xe2\x80\xa6 \xff");
}

}  // namespace
