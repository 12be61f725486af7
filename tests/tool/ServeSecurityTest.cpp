// The workbench's rules for who may talk to it, as tables of what each rule
// takes and refuses.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Security.h"

namespace korvanectl::serve {
namespace {

// Calls the address, header, token and cookie checks directly on literal input, with no server
// running. The tests share no state, so each can be read or changed alone. The address, host and
// cookie tests loop over a table and print the failing row's input, so a new case needs only a new
// row.
TEST(ServeSecurity, ListensOnLoopbackOnly) {
  const struct {
    const char* given;
    const char* address;  // nullptr: refused
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"localhost", "127.0.0.1"}, {"::1", "::1"},        {"[::1]", "::1"},
               {"0.0.0.0", nullptr},       {"::", nullptr},          {"127.0.0.2", nullptr}, {"192.168.1.10", nullptr},
               {"LOCALHOST", nullptr},     {"127.0.0.1 ", nullptr},  {"", nullptr},          {"::ffff:127.0.0.1", nullptr}};
  for (const auto& test : cases) {
    std::string why;
    const auto address = LoopbackAddress(test.given, why);
    if (test.address == nullptr) {
      EXPECT_FALSE(address) << test.given;
      // A refusal has to leave its reason in `why`, even for the empty address.
      EXPECT_NE(why.find("loopback address only"), std::string::npos) << test.given;
    } else {
      // value_or turns an unexpected refusal into a plain mismatch, where dereferencing an empty
      // result would be undefined.
      EXPECT_EQ(address.value_or("(refused)"), test.address) << test.given;
    }
  }
}

TEST(ServeSecurity, HostAndOriginNameThisMachineAndPort) {
  const struct {
    const char* host;
    bool allowed;
  } cases[] = {{"127.0.0.1:8080", true},         {"localhost:8080", true},       {"[::1]:8080", true},
               {"127.0.0.1", false},             {"127.0.0.1:8081", false},      {"127.0.0.1:80800", false},
               {"rebound.example:8080", false},  {"localhost.:8080", false},     {"127.0.0.1:8080.evil", false},
               {"user@127.0.0.1:8080", false},   {"", false},                    {"::1:8080", false}};
  for (const auto& test : cases) {
    EXPECT_EQ(HostAllowed(test.host, 8080), test.allowed) << test.host;
    // An origin is a scheme followed by a host and port, so the same rows and answers serve both
    // checks.
    EXPECT_EQ(SameOrigin(std::string("http://") + test.host, 8080), test.allowed) << test.host;
    // The scheme counts too: rows allowed over http are refused over https.
    EXPECT_FALSE(SameOrigin(std::string("https://") + test.host, 8080)) << test.host;
  }
  // Browsers send the word null as the origin of a sandboxed page, for one.
  EXPECT_FALSE(SameOrigin("null", 8080));
}

TEST(ServeSecurity, TokensAreRandomAndComparedWhole) {
  std::set<std::string> tokens;
  for (int i = 0; i < 16; ++i) tokens.insert(NewToken());
  // The set drops duplicates, so a size of 16 means no two tokens were alike.
  EXPECT_EQ(tokens.size(), 16u);
  const std::string token = *tokens.begin();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(TokenMatches(token, token));
  // The wrong tokens are empty, one digit short, one digit long, all zeros, and different in the
  // first digit alone. That digit becomes 'b' if it was 'a' and 'a' otherwise, so it is sure to
  // change.
  for (const std::string& other : {std::string(), token.substr(1), token + "0", std::string(64, '0'),
                                   std::string(1, token[0] == 'a' ? 'b' : 'a') + token.substr(1)}) {
    EXPECT_FALSE(TokenMatches(other, token)) << other;
  }
  // Two empty strings are equal, yet must not match: an empty expected token admits nobody.
  EXPECT_FALSE(TokenMatches("", ""));
}

TEST(ServeSecurity, CookieValues) {
  const struct {
    const char* header;
    const char* value;
  } cases[] = {{"korvane_token=abc", "abc"},
               {"a=1; korvane_token=abc; b=2", "abc"},
               {"a=1;korvane_token=abc", "abc"},
               {"xkorvane_token=abc", ""},
               {"korvane_token_x=abc", ""},
               {"korvane_token", ""},
               {"", ""}};
  // The name has to match whole, and a missing cookie reads the same as one without '=': an empty
  // value.
  for (const auto& test : cases) EXPECT_EQ(CookieValue(test.header, kTokenCookie), test.value) << test.header;
}

}  // namespace
}  // namespace korvanectl::serve
