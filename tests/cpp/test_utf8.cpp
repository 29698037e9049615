/*
 * Checks is_valid_utf8 on sample strings it must accept, among them an empty string and a long
 * ASCII run, and on malformed ones it must refuse, including overlong, surrogate and truncated
 * forms.
 */
#include <string>

#include <gtest/gtest.h>

#include "utils/utf8.hpp"

namespace kavrel {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
  for (const std::string& text : {std::string(""), std::string("plain ascii text longer than eight"),
                                 std::string("\xC3\xA9"), std::string("\xE2\x82\xAC"),
                                 std::string("\xF0\x9F\x98\x80 tail"), std::string("\xF4\x8F\xBF\xBF")}) {
    // The text goes into the failure message to show which sample was refused.
    EXPECT_TRUE(is_valid_utf8(text)) << text;
  }
}

TEST(Utf8, RefusesMalformedText) {
  for (const std::string& text :
       {std::string("\xFF"), std::string("abc\x80"), std::string("\xC0\xAF"),  // overlong '/'
        std::string("\xE0\x80\xAF"), std::string("\xED\xA0\x80"),            // surrogate
        std::string("\xF4\x90\x80\x80"), std::string("\xC3"),                // truncated
        std::string("12345678\xE2\x82")}) {
    EXPECT_FALSE(is_valid_utf8(text));
  }
}

}  // namespace
}  // namespace kavrel
