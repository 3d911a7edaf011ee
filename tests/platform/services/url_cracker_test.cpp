#include "platform/services/url_cracker.h"

#include <gtest/gtest.h>

#include "platform/services/sys_error.h"

namespace qv {
namespace {

std::string Parts(const TURLComponents& c) {
  return c.Scheme + "|" + c.HostName + "|" + std::to_string(c.Port) + "|" + c.UserName + "|" +
         c.Password + "|" + c.UrlPath + "|" + c.ExtraInfo;
}

TEST(UrlCrackerTest, SplitsEscapesOrRefuses) {
  struct Case {
    std::string url;
    uint32_t flags;
    int error;
    std::string parts;
  } const cases[] = {
      {"http://example.com", ICU_ESCAPE, ERROR_SUCCESS, "http|example.com|80|||/|"},
      {"HTTPS://u:p%40w@Ex.com:8443/../a?x=1#top", 0, ERROR_SUCCESS,
       "https|Ex.com|8443|u|p%40w|/../a|?x=1#top"},
      {"ftp://[::1]/f.txt?", 0, ERROR_SUCCESS, "ftp|[::1]|21|||/f.txt|?"},
      // Unsafe characters are escaped only when asked; escapes already there are kept.
      {"http://h/a b/\xC3\xA9?q=a b+\"c\"%41#x y", 0, ERROR_SUCCESS,
       "http|h|80|||/a b/\xC3\xA9|?q=a b+\"c\"%41#x y"},
      {"http://h/a b/\xC3\xA9?q=a b+\"c\"%41#x y", ICU_ESCAPE, ERROR_SUCCESS,
       "http|h|80|||/a%20b/%C3%A9|?q=a%20b+%22c%22%41#x%20y"},
      {"http://ho st/", ICU_ESCAPE, ERROR_INTERNET_INVALID_URL, "||0||||"},
      {std::string("http://h/a\0b", 12), ICU_ESCAPE, ERROR_INTERNET_INVALID_URL, "||0||||"},
      {"example.com/x", ICU_ESCAPE, ERROR_INTERNET_UNRECOGNIZED_SCHEME, "||0||||"},
      {"nosuchscheme://h/x", ICU_ESCAPE, ERROR_INTERNET_UNRECOGNIZED_SCHEME, "||0||||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TURLComponents got{"x", "x", 1, "x", "x", "x", "x"};  // a failure leaves nothing of it
    EXPECT_EQ(InternetCrackUrl(c.url, c.flags, got), c.error);
    EXPECT_EQ(Parts(got), c.parts);
  }
}

}  // namespace
}  // namespace qv
