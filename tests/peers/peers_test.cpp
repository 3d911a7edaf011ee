// The peers themselves, checked with curl, so a broken configuration shows up here and
// not as a puzzling failure of a client test.
#include "tests/peers/peers.h"

#include <gtest/gtest.h>

#include "tests/net/oracle.h"

namespace qv::test {
namespace {

std::string Url(const Peer& p, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(p.Port()) + path;
}

TEST(PeersTest, LighttpdServesDocumentsRedirectsAuthAndCgi) {
  Lighttpd web;
  ASSERT_TRUE(web.Ok()) << web.Error();
  EXPECT_EQ(RunCommand("curl -s " + Url(web, "/five.txt")), "abcde");
  EXPECT_EQ(
      RunCommand("curl -s -o /dev/null -w '%{http_code} %{redirect_url}' " + Url(web, "/old")),
      "301 " + Url(web, "/five.txt"));
  EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' " + Url(web, "/secret/s.txt")),
            "401");
  EXPECT_EQ(RunCommand("curl -s -u carol:pw2 " + Url(web, "/secret/s.txt")), "secret");
  EXPECT_EQ(RunCommand("curl -s --data-binary posted " + Url(web, "/echo.sh")), "posted");
  EXPECT_EQ(RunCommand("curl -s --http1.1 -D - -o /dev/null " + Url(web, "/parts.sh") +
                       " | grep -ci '^transfer-encoding: chunked'"),
            "1\n");
}

TEST(PeersTest, TinyproxyForwardsAndAsksForCredentials) {
  Lighttpd web;
  Tinyproxy open(false), closed(true);
  ASSERT_TRUE(web.Ok() && open.Ok() && closed.Ok())
      << web.Error() << open.Error() << closed.Error();
  EXPECT_EQ(RunCommand("curl -s -x 127.0.0.1:" + std::to_string(open.Port()) + " " +
                       Url(web, "/five.txt")),
            "abcde");
  EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' -x 127.0.0.1:" +
                       std::to_string(closed.Port()) + " " + Url(web, "/five.txt")),
            "407");
  EXPECT_EQ(RunCommand("curl -s -x bob:pw1@127.0.0.1:" + std::to_string(closed.Port()) + " " +
                       Url(web, "/five.txt")),
            "abcde");
}

TEST(PeersTest, SocksServersConnect) {
  Lighttpd web;
  Danted dante;
  Microsocks micro(false), microAuth(true);
  TwistdSocks twisted;
  for (const Peer* p :
       std::initializer_list<const Peer*>{&web, &dante, &micro, &microAuth, &twisted}) {
    ASSERT_TRUE(p->Ok()) << p->Error();
  }
  const auto via = [&](const std::string& proxy) {
    return RunCommand("curl -s --proxy " + proxy + " " + Url(web, "/five.txt"));
  };
  EXPECT_EQ(via("socks5h://127.0.0.1:" + std::to_string(dante.Port())), "abcde");
  EXPECT_EQ(via("socks4://127.0.0.1:" + std::to_string(dante.Port())), "abcde");
  EXPECT_EQ(via("socks5h://127.0.0.1:" + std::to_string(micro.Port())), "abcde");
  EXPECT_EQ(via("socks5h://alice:s3cret@127.0.0.1:" + std::to_string(microAuth.Port())), "abcde");
  // twisted fails a 4A request whose name is a dotted quad, so name the host.
  EXPECT_EQ(RunCommand("curl -s --proxy socks4a://127.0.0.1:" + std::to_string(twisted.Port()) +
                       " http://localhost:" + std::to_string(web.Port()) + "/five.txt"),
            "abcde");
}

TEST(PeersTest, SocatEchoesAndGreets) {
  SocatEcho echo;
  SocatGreeter greeter("tunnel-ok");
  ASSERT_TRUE(echo.Ok() && greeter.Ok()) << echo.Error() << greeter.Error();
  EXPECT_EQ(RunCommand("printf ping | socat -t 2 - TCP:127.0.0.1:" + std::to_string(echo.Port())),
            "ping");
  EXPECT_EQ(RunCommand("socat -u TCP:127.0.0.1:" + std::to_string(greeter.Port()) + " -"),
            "tunnel-ok\n");
}

TEST(PeersTest, ClosedPortRefusesAndCannotBeTaken) {
  const ClosedPort closed;
  const std::string port = std::to_string(closed.Port());
  EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + port +
                       "/; echo \" $?\""),
            "000 7\n")
      << "connection refused";
  // A server asking for the address to be reused still cannot listen there.
  EXPECT_EQ(RunCommand("timeout 5 socat -u TCP-LISTEN:" + port +
                       ",bind=127.0.0.1,reuseaddr - 2>/dev/null; "
                       "echo $?"),
            "1\n");
}

}  // namespace
}  // namespace qv::test
