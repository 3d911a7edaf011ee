#include "platform/services/url_cracker.h"

#include <gtest/gtest.h>

#include "platform/services/sys_error.h"

namespace qv {
namespace {

TEST(UrlCrackerTest, SplitsUrlsIntoTheirParts) {
  struct Case {
    std::string url;
    uint32_t flags;
    TURLComponents expected;
  } const cases[] = {
      {"http://example.com", ICU_ESCAPE, {"http", "example.com", 80, "", "", "/", ""}},
      {"HTTPS://u:p%40w@Ex.com:8443/../a?x=1#top",
       0,
       {"https", "Ex.com", 8443, "u", "p%40w", "/../a", "?x=1#top"}},
      {"ftp://[::1]/f.txt?", 0, {"ftp", "[::1]", 21, "", "", "/f.txt", "?"}},
      // Unsafe characters are escaped only when asked; escapes already there are kept.
      {"http://h/a b/\xC3\xA9?q=a b+\"c\"#x y",
       0,
       {"http", "h", 80, "", "", "/a b/\xC3\xA9", "?q=a b+\"c\"#x y"}},
      {"http://h/a b/\xC3\xA9?q=a b+\"c\"%41#x y",
       ICU_ESCAPE,
       {"http", "h", 80, "", "", "/a%20b/%C3%A9", "?q=a%20b+%22c%22%41#x%20y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TURLComponents got;
    ASSERT_EQ(InternetCrackUrl(c.url, c.flags, got), ERROR_SUCCESS);
    EXPECT_EQ(got.Scheme, c.expected.Scheme);
    EXPECT_EQ(got.HostName, c.expected.HostName);
    EXPECT_EQ(got.Port, c.expected.Port);
    EXPECT_EQ(got.UserName, c.expected.UserName);
    EXPECT_EQ(got.Password, c.expected.Password);
    EXPECT_EQ(got.UrlPath, c.expected.UrlPath);
    EXPECT_EQ(got.ExtraInfo, c.expected.ExtraInfo);
  }
}

TEST(UrlCrackerTest, MalformedUrlsGiveAnErrorCodeAndEmptyParts) {
  struct Case {
    std::string url;
    int error;
  } const cases[] = {
      {"http://", ERROR_INTERNET_INVALID_URL},
      {"http://h:99999/", ERROR_INTERNET_INVALID_URL},
      {"http://ho st/", ERROR_INTERNET_INVALID_URL},
      {"http://[::1/", ERROR_INTERNET_INVALID_URL},
      {"http://h/\x01", ERROR_INTERNET_INVALID_URL},
      {std::string("http://h/a\0b", 12), ERROR_INTERNET_INVALID_URL},
      {"example.com/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"nosuchscheme://h/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TURLComponents got{"x", "x", 1, "x", "x", "x", "x"};
    EXPECT_EQ(InternetCrackUrl(c.url, ICU_ESCAPE, got), c.error);
    EXPECT_EQ(got.HostName, "");
    EXPECT_EQ(got.UrlPath, "");
    EXPECT_EQ(got.Port, 0);
  }
}

}  // namespace
}  // namespace qv
