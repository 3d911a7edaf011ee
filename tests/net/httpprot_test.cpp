#include "net/httpprot.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "platform/base/streams.h"
#include "platform/msg/message_queue.h"
#include "platform/msg/pump.h"
#include "tests/net/scripted_peer.h"
#include "tests/peers/peers.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;

// "localhost" and "peer.test" answer 127.0.0.1; every other name is unknown.
class ResolverScope {
 public:
  ResolverScope() {
    SetHostResolver([](const std::string& name, std::vector<in_addr>& out) {
      if (name != "peer.test" && name != "localhost") return WSAHOST_NOT_FOUND;
      out.push_back(in_addr{htonl(INADDR_LOOPBACK)});
      return 0;
    });
  }
  ~ResolverScope() { SetHostResolver({}); }
};

struct Result {
  int done = 0;
  THttpRequest type = httpABORT;
  int error = -1;
  std::vector<std::string> events;
  int socketConnects = 0;
  int dnsLookups = 0;
};

void Wire(THttpCli& h, Result& r) {
  const auto note = [&r](const char* name) {
    return [&r, name](THttpCli*) { r.events.push_back(name); };
  };
  h.OnHeaderBegin = note("HeaderBegin");
  h.OnHeaderData = note("HeaderData");
  h.OnHeaderEnd = note("HeaderEnd");
  h.OnDocBegin = note("DocBegin");
  h.OnDocEnd = note("DocEnd");
  h.OnLocationChange = note("LocationChange");
  h.OnSessionConnected = [&r](THttpCli*) { ++r.socketConnects; };
  h.OnDocData = [&r](THttpCli*, const void*, int) {
    if (r.events.empty() || r.events.back() != "DocData") r.events.push_back("DocData");
  };
  h.OnStateChange = [&r](THttpCli* s) {
    if (s->State() == httpReady) r.events.push_back("Ready");
    r.dnsLookups += s->State() == httpDnsLookup;
  };
  h.OnRequestDone = [&r](THttpCli*, THttpRequest t, std::uint16_t e) {
    ++r.done;
    r.type = t;
    r.error = e;
    r.events.push_back("RequestDone");
  };
}

void Unwire(THttpCli& h) {
  h.OnHeaderBegin = h.OnHeaderData = h.OnHeaderEnd = h.OnDocBegin = h.OnDocEnd = nullptr;
  h.OnLocationChange = h.OnSessionConnected = h.OnStateChange = nullptr;
  h.OnDocData = nullptr;
  h.OnRequestDone = nullptr;
}

// Runs one request to its OnRequestDone; the body lands in `body`.
Result Fetch(THttpCli& h, THttpRequest rq, TMemoryStream* body = nullptr) {
  Result r;
  Wire(h, r);
  h.RcvdStream = body;
  h.StartRequest(rq);
  EXPECT_EQ(r.done, 0) << "completion is never reported inside the call";
  EXPECT_EQ(PumpUntil([&] { return r.done > 0; }, std::chrono::steady_clock::now() + 30s),
            PumpResult::Done);
  Unwire(h);
  return r;
}

std::string Text(TMemoryStream& m) {
  return std::string(m.Bytes().begin(), m.Bytes().end());
}

// GETs h.URL; returns the body.
std::string GetText(THttpCli& h) {
  TMemoryStream body;
  Fetch(h, httpGET, &body);
  h.RcvdStream = nullptr;  // `body` goes now
  return Text(body);
}

std::string Url(const test::Peer& p, const std::string& path,
                const std::string& host = "127.0.0.1") {
  return "http://" + host + ":" + std::to_string(p.Port()) + path;
}

class HttpCliTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { web_ = new test::Lighttpd; }
  static void TearDownTestSuite() {
    delete web_;
    web_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(web_->Ok()) << web_->Error(); }
  static test::Lighttpd* web_;
  ResolverScope dns_;
};
test::Lighttpd* HttpCliTest::web_ = nullptr;

TEST_F(HttpCliTest, GetSmallDocumentWithEventOrder) {
  THttpCli h;
  TMemoryStream body;
  h.URL = Url(*web_, "/five.txt");
  const Result r = Fetch(h, httpGET, &body);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.type, httpGET);
  EXPECT_EQ(h.StatusCode(), 200);
  EXPECT_EQ(Text(body), "abcde");
  EXPECT_EQ(h.ContentLength(), 5);
  EXPECT_EQ(h.ContentType(), "text/plain");
  EXPECT_EQ(h.DocName(), "five.txt");
  std::vector<std::string> order;
  for (const auto& e : r.events) {
    if (order.empty() || e != "HeaderData" || order.back() != "HeaderData") order.push_back(e);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"HeaderBegin", "HeaderData", "HeaderEnd", "HeaderEnd",
                                      "DocBegin", "DocData", "DocEnd", "Ready", "RequestDone"}));
}

TEST_F(HttpCliTest, GetMultiMegabyteDocument) {
  std::mt19937 rng(3);
  std::string big(5 << 20, '\0');
  for (auto& c : big) c = char(rng());
  {
    std::ofstream out(web_->Www() / "big.bin", std::ios::binary);
    out.write(big.data(), std::streamsize(big.size()));
  }
  for (const char* ver : {"1.0", "1.1"}) {
    SCOPED_TRACE(ver);
    THttpCli h;
    h.SetRequestVer(ver);
    TMemoryStream body;
    h.URL = Url(*web_, "/big.bin");
    const Result r = Fetch(h, httpGET, &body);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(h.RcvdCount(), std::int64_t(big.size()));
    EXPECT_TRUE(Text(body) == big);
  }
}

TEST_F(HttpCliTest, HeadPostAndPut) {
  THttpCli h;
  h.URL = Url(*web_, "/five.txt");
  Result r = Fetch(h, httpHEAD);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(h.StatusCode(), 200);
  EXPECT_EQ(h.ContentLength(), 5);
  EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "DocBegin"), 0);

  std::mt19937 rng(9);
  std::string payload(100000, '\0');
  for (auto& c : payload) c = char('a' + rng() % 26);
  for (THttpRequest rq : {httpPOST, httpPUT}) {
    SCOPED_TRACE(rq);
    TMemoryStream send, body;
    send.WriteBuffer(payload);
    send.SetPosition(0);
    h.SendStream = &send;
    h.URL = Url(*web_, "/echo.sh");
    r = Fetch(h, rq, &body);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(h.StatusCode(), 200);
    EXPECT_EQ(h.SentCount(), std::int64_t(payload.size()));
    EXPECT_TRUE(Text(body) == payload);
  }
  h.SendStream = nullptr;
  try {
    h.StartRequest(httpPOST);
    ADD_FAILURE();
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode, 2);
    EXPECT_STREQ(e.what(), "HTTP component has nothing to post or put");
  }
}

TEST_F(HttpCliTest, ChunkedAnswerAndKeepAliveReuse) {
  THttpCli h;
  h.SetRequestVer("1.1");
  TMemoryStream body;
  h.URL = Url(*web_, "/parts.sh");
  Result r = Fetch(h, httpGET, &body);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(h.TransferEncoding(), "chunked");
  EXPECT_EQ(Text(body), "part1-part2\n");
  EXPECT_EQ(r.socketConnects, 1);
  EXPECT_EQ(r.dnsLookups, 1);
  // The second request goes out on the open connection, without lookup or connect.
  TMemoryStream second;
  h.URL = Url(*web_, "/five.txt");
  r = Fetch(h, httpGET, &second);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(Text(second), "abcde");
  EXPECT_EQ(h.CtrlSocket().State(), wsConnected);
  EXPECT_EQ(r.dnsLookups, 0);
  EXPECT_EQ(r.socketConnects, 1) << "OnSessionConnected once per request, same socket";
  TMemoryStream third;
  h.URL = Url(*web_, "/parts.sh");
  r = Fetch(h, httpGET, &third);
  EXPECT_EQ(r.dnsLookups, 0);
  EXPECT_EQ(Text(third), "part1-part2\n");
  // httpCLOSE ends the kept connection and completes like any request.
  r = Fetch(h, httpCLOSE);
  EXPECT_EQ(r.type, httpCLOSE);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(h.StatusCode(), 200);
  EXPECT_EQ(h.CtrlSocket().State(), wsClosed);
}

TEST_F(HttpCliTest, Relocations) {
  struct Case {
    std::string path, ver, body, location;
  };
  const Case cases[] = {{"/old", "1.0", "abcde", "/five.txt"},
                        {"/abs", "1.0", "abcde", "/five.txt"},
                        {"/rel", "1.0", "<html>index</html>\n", "/dir/index.html"},
                        {"/old", "1.1", "abcde", "/five.txt"},
                        {"/rel", "1.1", "<html>index</html>\n", "/dir/index.html"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.ver);
    THttpCli h;
    h.SetRequestVer(c.ver);
    TMemoryStream body;
    h.URL = Url(*web_, c.path);
    const Result r = Fetch(h, httpGET, &body);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(h.StatusCode(), 200);
    EXPECT_EQ(Text(body), c.body);
    EXPECT_EQ(h.Location(), "http://127.0.0.1:" + std::to_string(web_->Port()) + c.location);
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "LocationChange"), 1);
  }
  THttpCli h;
  h.URL = Url(*web_, "/loop");
  const Result r = Fetch(h, httpGET);
  EXPECT_EQ(r.error, httperrRedirectLimit) << "a self-relocation ends with an error";
  EXPECT_EQ(h.StatusCode(), 301);
  EXPECT_EQ(h.ReasonPhrase(), "Relocated more than 20 times") << "not the last status line's";
  EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "LocationChange"), kHttpMaxRelocations);
}

TEST_F(HttpCliTest, BasicAuthorization) {
  THttpCli h;
  h.URL = Url(*web_, "/secret/s.txt");
  Result r = Fetch(h, httpGET);
  EXPECT_EQ(h.StatusCode(), 401);
  EXPECT_EQ(h.AuthenticateList().Count(), 1);
  h.Username = "carol";
  h.Password = "pw2";
  EXPECT_EQ(GetText(h), "secret");
  EXPECT_EQ(h.StatusCode(), 200);
  h.Username.clear();
  h.Password.clear();
  h.URL = "http://carol:pw2@127.0.0.1:" + std::to_string(web_->Port()) + "/secret/s.txt";
  EXPECT_EQ(GetText(h), "secret");
  EXPECT_EQ(h.StatusCode(), 200);
  EXPECT_TRUE(h.Username.empty()) << "credentials of a URL serve that request only";
  h.URL = Url(*web_, "/secret/s.txt");
  r = Fetch(h, httpGET);
  EXPECT_EQ(h.StatusCode(), 401);
  EXPECT_NO_THROW(h.RunRequest(httpGET)) << "the blocking call raises above 401 only";
  EXPECT_EQ(h.StatusCode(), 401);
  h.URL = Url(*web_, "/missing.txt");
  try {
    h.RunRequest(httpGET);
    ADD_FAILURE() << "404 raises";
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode, 404);
  }
}

TEST_F(HttpCliTest, NotModifiedAndRange) {
  THttpCli h;
  h.URL = Url(*web_, "/five.txt");
  h.ModifiedSince = std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
  Result r = Fetch(h, httpGET);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(h.StatusCode(), 304);
  EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "DocBegin"), 0);
  h.ModifiedSince = {};
  // lighttpd serves ranges to HTTP/1.1 requests only.
  h.SetRequestVer("1.1");
  h.ContentRangeBegin = "1";
  h.ContentRangeEnd = "3";
  EXPECT_EQ(GetText(h), "bcd");
  EXPECT_EQ(h.StatusCode(), 206);
  EXPECT_EQ(h.RcvdContentRangeBegin(), "1");
  EXPECT_EQ(h.RcvdContentRangeEnd(), "3");
  EXPECT_EQ(h.ContentRangeBegin, "1") << "the reply does not change the next request's range";
}

TEST_F(HttpCliTest, ThroughTinyproxy) {
  test::Tinyproxy open(false), closed(true);
  ASSERT_TRUE(open.Ok() && closed.Ok()) << open.Error() << closed.Error();
  THttpCli h;
  h.URL = Url(*web_, "/five.txt");
  h.Proxy = "127.0.0.1";
  h.ProxyPort = std::to_string(open.Port());
  TMemoryStream body;
  Result r = Fetch(h, httpGET, &body);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(h.StatusCode(), 200);
  EXPECT_EQ(Text(body), "abcde");
  h.ProxyPort = std::to_string(closed.Port());
  r = Fetch(h, httpGET);
  EXPECT_EQ(h.StatusCode(), 407);
  h.ProxyUsername = "bob";
  h.ProxyPassword = "pw1";
  EXPECT_EQ(GetText(h), "abcde");
  EXPECT_EQ(h.StatusCode(), 200);
  // A relocation through the proxy asks the proxy again.
  h.URL = Url(*web_, "/rel");
  EXPECT_EQ(GetText(h), "<html>index</html>\n");
  EXPECT_EQ(h.StatusCode(), 200);
}

TEST_F(HttpCliTest, ThroughSocks) {
  test::Danted dante;
  ASSERT_TRUE(dante.Ok()) << dante.Error();
  THttpCli h;
  int socksConnects = 0;
  h.OnSocksConnected = [&](TCustomWSocket*, std::uint16_t e) { socksConnects += e == 0; };
  h.SetSocksServer("127.0.0.1");
  h.SetSocksPort(std::to_string(dante.Port()));
  h.SetSocksLevel("4");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TMemoryStream body;
    h.URL = Url(*web_, "/five.txt");
    const Result r = Fetch(h, httpGET, &body);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(Text(body), "abcde");
    // The socket forgets its SOCKS server at every close; the client does not.
    EXPECT_EQ(socksConnects, i + 1) << "every request goes through the SOCKS server";
    EXPECT_EQ(h.SocksServer(), "127.0.0.1");
    EXPECT_EQ(h.SocksLevel(), "4");
  }
}

// The proxy's answer to CONNECT reaches OnDataPush line by line; with no secure
// transport the request then ends as an unsupported https request.
TEST_F(HttpCliTest, HttpsThroughProxyRunsTheConnectExchange) {
  test::SocatEcho target;
  ASSERT_TRUE(target.Ok()) << target.Error();
  test::Tinyproxy proxy(false, target.Port());
  ASSERT_TRUE(proxy.Ok()) << proxy.Error();
  THttpCli h;
  std::vector<std::string> commands, pushed;
  h.OnCommand = [&](THttpCli*, std::string& s) { commands.push_back(s); };
  h.OnDataPush = [&](THttpCli* sender, std::uint16_t) {
    pushed.push_back(sender->LastResponse());
    EXPECT_EQ(sender->State(), httpWaitingProxyConnect);
  };
  h.URL = "https://127.0.0.1:" + std::to_string(target.Port()) + "/x";
  h.Proxy = "127.0.0.1";
  h.ProxyPort = std::to_string(proxy.Port());
  const Result r = Fetch(h, httpGET);
  EXPECT_EQ(commands, (std::vector<std::string>{
                          "CONNECT 127.0.0.1:" + std::to_string(target.Port()) + " HTTP/1.0", ""}));
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(pushed.front().substr(0, 13), "HTTP/1.0 200 ") << pushed.front();
  EXPECT_EQ(pushed.back(), "") << "the answer ends with its empty line";
  EXPECT_EQ(r.error, httperrUnsupportedScheme);
  EXPECT_EQ(h.StatusCode(), 501);
  EXPECT_EQ(h.ReasonPhrase(), "https not supported");
  EXPECT_EQ(r.socketConnects, 1);

  // A proxy that refuses the tunnel: its answer is passed on the same way.
  test::Tinyproxy strict(false, 1);
  ASSERT_TRUE(strict.Ok()) << strict.Error();
  pushed.clear();
  h.ProxyPort = std::to_string(strict.Port());
  const Result refused = Fetch(h, httpGET);
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(pushed.front().substr(0, 13), "HTTP/1.0 403 ") << pushed.front();
  // The refusal is the proxy's answer, not a missing secure transport.
  EXPECT_EQ(refused.error, 0);
  EXPECT_EQ(h.StatusCode(), 403);
  EXPECT_EQ(h.ReasonPhrase(), pushed.front().substr(13));
}

// A proxy's answer to CONNECT that ends with the connection rather than its empty line.
TEST(HttpCliScriptTest, ProxyAnswerToConnectCutShort) {
  const struct {
    const char* name;
    std::string answer;
    std::uint16_t error;
    int status;
    std::string reason;
  } cases[] = {
      {"refused", "HTTP/1.0 407 Proxy Authentication Required\r\n", 0, 407,
       "Proxy Authentication Required"},
      {"granted", "HTTP/1.0 200 Connection established\r\n", httperrUnsupportedScheme, 501,
       "https not supported"},
      {"nothing", "", httperrConnectionEnded, 0,
       "Connection closed before the header was complete"},
      {"no status line", "\r\n", httperrInvalidResponse, 0, "Invalid answer from the proxy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer proxy({ScriptedPeer::ReadUntil("\r\n\r\n"), ScriptedPeer::SendBytes(c.answer),
                        ScriptedPeer::CloseNow()});
    THttpCli h;
    h.URL = "https://127.0.0.1:1/x";
    h.Proxy = "127.0.0.1";
    h.ProxyPort = std::to_string(proxy.Port());
    const Result r = Fetch(h, httpGET);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(h.StatusCode(), c.status);
    EXPECT_EQ(h.ReasonPhrase(), c.reason);
  }
}

TEST(HttpCliWireTest, CrossHostRelocationDropsCredentialsAndCookie) {
  ResolverScope dns;
  ScriptedPeer second({ScriptedPeer::ReadUntil("\r\n\r\n"),
                       ScriptedPeer::SendBytes("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi")});
  ScriptedPeer first(
      {ScriptedPeer::ReadUntil("\r\n\r\n"),
       ScriptedPeer::SendBytes("HTTP/1.0 302 Found\r\nLocation: http://localhost:" +
                               std::to_string(second.Port()) + "/x\r\nContent-Length: 0\r\n\r\n")});
  THttpCli h;
  h.URL = "http://peer.test:" + std::to_string(first.Port()) + "/start";
  h.Username = "u";
  h.Password = "p";
  h.Cookie = "session=1";
  TMemoryStream body;
  const Result r = Fetch(h, httpGET, &body);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(Text(body), "hi");
  EXPECT_NE(first.Received().find("Authorization: Basic"), std::string::npos);
  EXPECT_EQ(second.Received().find("Authorization"), std::string::npos);
  EXPECT_EQ(second.Received().find("Cookie"), std::string::npos);
  EXPECT_NE(second.Received().find("Host: localhost:"), std::string::npos);
}

struct ScriptCase {
  std::string name;
  std::string answer;
  std::string ver = "1.0";
  int error;
  int status;
  std::string body;
  int headerBegins = 1;
  int docBegins = 1;
  // Sent only once the client has closed (or after the peer's read limit).
  std::string late = "";
};

TEST(HttpCliScriptTest, AnswersAndFaults) {
  ResolverScope dns;
  const std::string longLine(9000, 'h');
  // With "X: " and the LF, 8192 bytes: the most the receive buffer holds.
  const std::string fullLine(8188, 'h');
  const ScriptCase cases[] = {
      {"interim 100", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "1.0", 0, 200, "ok"},
      {"interim 103",
       "HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
       "2\r\nConnection: close\r\n\r\nok",
       "1.1", 0, 200, "ok"},
      {"headerless html", "<HTML>old\nstyle\n", "1.0", 0, 0, "<HTML>old\nstyle\n"},
      {"204 without length", "HTTP/1.0 204 No Content\r\n\r\n", "1.0", 0, 204, "", 1, 0},
      {"body until close", "HTTP/1.0 200 OK\r\n\r\nall of it", "1.0", 0, 200, "all of it"},
      {"cut short", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this", "1.0",
       httperrConnectionEnded, 200, "only this"},
      {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n",
       "1.1", httperrConnectionEnded, 200, "abcde"},
      {"chunk size overflow",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nabc", "1.1",
       httperrInvalidResponse, 200, ""},
      {"no header at all", "", "1.0", httperrConnectionEnded, 0, "", 0, 0},
      {"header cut short", "HTTP/1.0 200 OK\r\nContent-", "1.0", httperrConnectionEnded, 200, "", 1,
       0},
      {"bad status code", "HTTP/1.0 2x0 OK\r\n\r\n", "1.0", httperrInvalidResponse, 0, "", 1, 0},
      {"line too long", "HTTP/1.0 200 OK\r\nX: " + longLine + "\r\n\r\n", "1.0",
       httperrInvalidResponse, 200, "", 1, 0},
      {"line filling the buffer", "HTTP/1.0 200 OK\r\nX: " + fullLine + "\n\r\n", "1.0", 0, 200, "",
       1, 0},
      {"line one byte over", "HTTP/1.0 200 OK\r\nX: " + fullLine + "h\n\r\n", "1.0",
       httperrInvalidResponse, 200, "", 1, 0},
      {"length never reached, no body", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", "1.0",
       httperrConnectionEnded, 200, "", 1, 0},
      {"404 header alone", "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\n", "1.0", 0, 404, "",
       1, 0, "late"},
      {"https location",
       "HTTP/1.0 301 Moved\r\nLocation: https://peer.test/x\r\nContent-Length: 0\r\n\r\n", "1.0",
       httperrUnsupportedScheme, 301, "", 1, 0},
      {"500 with body", "HTTP/1.0 500 Oops\r\nContent-Length: 4\r\n\r\nfail", "1.0", 0, 500,
       "fail"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({ScriptedPeer::ReadUntil("\r\n\r\n"), ScriptedPeer::SendBytes(c.answer),
                       c.late.empty() ? ScriptedPeer::CloseNow() : ScriptedPeer::ReadUntil("never"),
                       ScriptedPeer::SendBytes(c.late)});
    THttpCli h;
    h.SetRequestVer(c.ver);
    h.URL = "http://peer.test:" + std::to_string(peer.Port()) + "/doc";
    TMemoryStream body;
    const Result r = Fetch(h, httpGET, &body);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(h.StatusCode(), c.status);
    EXPECT_EQ(Text(body), c.body);
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "HeaderBegin"), c.headerBegins);
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "DocBegin"), c.docBegins);
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "DocEnd"), c.docBegins);
    EXPECT_EQ(r.done, 1);
  }
}

TEST(HttpCliScriptTest, TrailersDoNotDesynchroniseTheNextAnswer) {
  ResolverScope dns;
  const std::string first =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n";
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nxyz";
  ScriptedPeer peer({ScriptedPeer::ReadUntil("\r\n\r\n"), ScriptedPeer::SendBytes(first),
                     ScriptedPeer::ReadUntil("\r\n\r\n"), ScriptedPeer::SendBytes(second),
                     ScriptedPeer::ReadUntil("never")});
  THttpCli h;
  h.SetRequestVer("1.1");
  h.URL = "http://peer.test:" + std::to_string(peer.Port()) + "/a";
  TMemoryStream one, two;
  Result r = Fetch(h, httpGET, &one);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(Text(one), "abc");
  h.URL = "http://peer.test:" + std::to_string(peer.Port()) + "/b";
  r = Fetch(h, httpGET, &two);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(h.StatusCode(), 200);
  EXPECT_EQ(Text(two), "xyz");
}

// A relocation's own page never reaches the caller's stream, only the final document does:
// whether the page ran until the server closed (the next server's answer is then counted from
// zero, so its length is met by its own bytes) or had its length, on a kept connection.
TEST(HttpCliScriptTest, RelocationPageStaysOutOfTheDocument) {
  ScriptedPeer target({ScriptedPeer::ReadUntil("\r\n\r\n"),
                       ScriptedPeer::SendBytes("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nnew!"),
                       ScriptedPeer::CloseNow()});
  ScriptedPeer moved({ScriptedPeer::ReadUntil("\r\n\r\n"),
                      ScriptedPeer::SendBytes("HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.1:" +
                                              std::to_string(target.Port()) +
                                              "/next\r\n\r\nold body, ended by the close"),
                      ScriptedPeer::CloseNow()});
  ScriptedPeer kept({ScriptedPeer::ReadUntil("\r\n\r\n"),
                     ScriptedPeer::SendBytes("HTTP/1.1 302 Found\r\nLocation: /new\r\n"
                                             "Content-Length: 3\r\n\r\nabc"),
                     ScriptedPeer::ReadUntil("\r\n\r\n"),
                     ScriptedPeer::SendBytes("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nNEW"),
                     ScriptedPeer::ReadUntil("never")});
  const struct {
    int port;
    const char* body;
  } cases[] = {{moved.Port(), "new!"}, {kept.Port(), "NEW"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    THttpCli h;
    h.SetRequestVer("1.1");
    h.URL = "http://127.0.0.1:" + std::to_string(c.port) + "/old";
    TMemoryStream body;
    const Result r = Fetch(h, httpGET, &body);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(h.StatusCode(), 200);
    EXPECT_EQ(h.RcvdCount(), std::int64_t(std::strlen(c.body)));
    EXPECT_EQ(Text(body), c.body);
  }
}

// A request aborted from its own data event, with the rest of the document in the same
// read: it ends once, as aborted, and nothing more of it is delivered.
TEST(HttpCliScriptTest, AbortFromTheDataEventEndsTheRequestOnce) {
  ResolverScope dns;
  const std::pair<const char*, std::string> answers[] = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n3\r\n"
       "cde\r\n0\r\n\r\n"}};
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    ScriptedPeer peer({ScriptedPeer::ReadUntil("\r\n\r\n"), ScriptedPeer::SendBytes(answer),
                       ScriptedPeer::ReadUntil("never")});
    THttpCli h;
    h.SetRequestVer("1.1");
    h.URL = "http://peer.test:" + std::to_string(peer.Port()) + "/doc";
    Result r;
    Wire(h, r);
    int pieces = 0;
    h.OnDocData = [&](THttpCli* c, const void*, int) {
      ++pieces;
      c->Abort();
    };
    h.GetAsync();
    ASSERT_EQ(PumpUntil([&] { return r.done > 0; }, std::chrono::steady_clock::now() + 20s),
              PumpResult::Done);
    // Anything else the request had posted arrives by now.
    PumpUntil([] { return false; }, std::chrono::steady_clock::now() + 200ms);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.error, httperrAborted);
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(h.State(), httpReady);
    Unwire(h);
  }
}

TEST(HttpCliLocalTest, LocalFailuresAndAbort) {
  ResolverScope dns;
  THttpCli h;
  h.URL = "http://nowhere.test/x";
  Result r = Fetch(h, httpGET);
  EXPECT_EQ(r.error, 11001);
  EXPECT_EQ(h.StatusCode(), 404);
  EXPECT_EQ(h.ReasonPhrase(), "can't resolve hostname to IP address");

  const test::ClosedPort closed;
  h.URL = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/";
  r = Fetch(h, httpGET);
  EXPECT_EQ(r.error, 10061);
  EXPECT_EQ(h.ReasonPhrase(), "Connection refused (Error #10061)");
  EXPECT_EQ(h.DocName(), "document.htm");

  h.URL = "https://peer.test/secret";
  r = Fetch(h, httpGET);
  EXPECT_EQ(r.error, httperrUnsupportedScheme) << "never sent in clear";

  // Abort during the look-up: 404 and ErrCode 3, from the message loop. The resolver
  // holds its state itself: a worker may still enter it after the test is over.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  SetHostResolver([gate](const std::string&, std::vector<in_addr>& out) {
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->release; });
    out.push_back(in_addr{htonl(INADDR_LOOPBACK)});
    return 0;
  });
  Result a;
  Wire(h, a);
  h.URL = "http://peer.test/x";
  h.GetAsync();
  EXPECT_THROW(h.GetAsync(), EHttpException) << "busy";
  EXPECT_EQ(h.State(), httpDnsLookup);
  h.Abort();
  EXPECT_EQ(a.done, 0);
  ASSERT_EQ(PumpUntil([&] { return a.done > 0; }, std::chrono::steady_clock::now() + 20s),
            PumpResult::Done);
  EXPECT_EQ(a.error, 3);
  EXPECT_EQ(h.StatusCode(), 404);
  EXPECT_EQ(h.ReasonPhrase(), "Connection aborted on request");
  {
    std::lock_guard lock(gate->m);
    gate->release = true;
  }
  gate->cv.notify_all();
  // Abort while idle answers at once.
  Result idle;
  Wire(h, idle);
  h.Abort();
  EXPECT_EQ(idle.done, 1);
  EXPECT_EQ(idle.type, httpABORT);
  EXPECT_EQ(idle.error, 0);
  ProcessMessages();
  EXPECT_EQ(idle.done, 1);
  Unwire(h);
}

TEST(HttpCliLocalTest, SocksServerClosingMidHandshakeFailsTheRequest) {
  ResolverScope dns;
  // SOCKS 4 closes after the 9-byte request, SOCKS 5 after the 3-byte greeting.
  const std::pair<std::string, std::size_t> cases[] = {{"4", 9}, {"5", 3}};
  for (const auto& [level, request] : cases) {
    SCOPED_TRACE(level);
    ScriptedPeer socks({ScriptedPeer::ReadBytes(request), ScriptedPeer::CloseNow()});
    THttpCli h;
    h.SetSocksServer("127.0.0.1");
    h.SetSocksPort(std::to_string(socks.Port()));
    h.SetSocksLevel(level);
    h.URL = "http://peer.test/x";
    const Result r = Fetch(h, httpGET);
    EXPECT_EQ(r.error, 10054);
    EXPECT_EQ(h.StatusCode(), 404);
    EXPECT_EQ(h.ReasonPhrase(), "connection closed by the socks server (Error #10054)");
  }
}

// A derived client sees the threading switch made through the base class, and its
// hidden windows come from the client's own pair.
TEST(HttpCliLocalTest, DerivedClientOverridesThreadingAndWindows) {
  class Derived : public THttpCli {
   public:
    void SetMultiThreaded(bool Value) override {
      seen.push_back(Value);
      THttpCli::SetMultiThreaded(Value);
    }
    HWND AllocateHWnd(qv::WndProc Procedure) override {
      ++allocated;
      return THttpCli::AllocateHWnd(std::move(Procedure));
    }
    void DeallocateHWnd(HWND Wnd) override {
      ++released;
      THttpCli::DeallocateHWnd(Wnd);
    }
    HWND Open(qv::WndProc Procedure) { return AllocateHWnd(std::move(Procedure)); }
    void Close(HWND Wnd) { DeallocateHWnd(Wnd); }
    std::vector<bool> seen;
    int allocated = 0, released = 0;
  };
  Derived h;
  THttpCli& base = h;
  base.SetMultiThreaded(true);
  EXPECT_EQ(h.seen, std::vector<bool>{true});
  EXPECT_TRUE(h.MultiThreaded());
  int got = 0;
  const HWND w = h.Open([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_USER + 7) ++got;
    return 0;
  });
  ASSERT_TRUE(IsWindow(w));
  PostMessage(w, WM_USER + 7, 0, 0);
  ProcessMessages();
  EXPECT_EQ(got, 1);
  h.Close(w);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(h.allocated, 1);
  EXPECT_EQ(h.released, 1);
}

TEST(HttpCliLocalTest, SocksServerWithoutPortFailsTheRequest) {
  ResolverScope dns;
  THttpCli h;
  h.SetSocksServer("127.0.0.1");
  h.SetSocksUsercode("u");
  h.SetSocksPassword("p");
  h.SetSocksAuthentication(socksAuthenticateUsercode);
  h.URL = "http://peer.test/x";
  const Result r = Fetch(h, httpGET);
  EXPECT_EQ(r.error, WSAEINVAL);
  EXPECT_EQ(h.StatusCode(), 404);
  EXPECT_EQ(h.ReasonPhrase(), "WSocketResolvePort: Invalid Port.");
  // The credentials outlive the attempt, unlike the socket's server and port.
  EXPECT_EQ(h.SocksUsercode(), "u");
  EXPECT_EQ(h.SocksPassword(), "p");
  EXPECT_EQ(h.SocksAuthentication(), socksAuthenticateUsercode);
}

TEST(HttpUrlTest, Grammar) {
  struct Case {
    std::string url, base, proto, user, pass, host, port, path;
  };
  const Case cases[] = {{"http://h/dir/", "", "http", "", "", "h", "", "/dir/"},
                        {"http://u:p@h:81/x?y", "", "http", "u", "p", "h", "81", "/x?y"},
                        {"HTTP://h", "", "http", "", "", "h", "", ""},
                        {"h:8080/a", "", "", "", "", "h", "8080", "/a"},
                        {"u@h", "", "", "u", "", "h", "", ""},
                        {"/abs/path", "", "http", "", "", "", "", "/abs/path"},
                        {"./b", "/dir/a", "", "", "", "", "", "/dir/b"},
                        {"../b", "/x/dir/a", "", "", "", "", "", "/x/b"},
                        {"mailto:me@h", "", "mailto", "me", "", "h", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string proto, user, pass, host, port, path = c.base;
    ParseURL(c.url, proto, user, pass, host, port, path);
    EXPECT_EQ(proto, c.proto);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(pass, c.pass);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
  }
  EXPECT_EQ(EncodeStr(1, "carol:pw2"), "Y2Fyb2w6cHcy");
  EXPECT_EQ(EncodeStr(0, "Cat"), "#0V%T");
  THttpCli h;
  EXPECT_THROW(h.SetRequestVer("2.0"), EHttpException);
}

TEST(HttpCliRunTest, BlockingRequestServesTheQueue) {
  ResolverScope dns;
  ScriptedPeer peer({ScriptedPeer::ReadUntil("\r\n\r\n"),
                     ScriptedPeer::SendBytes("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nrun")});
  THttpCli h;
  TMemoryStream body;
  h.RcvdStream = &body;
  int done = 0;
  h.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t) { ++done; };
  h.URL = "http://peer.test:" + std::to_string(peer.Port()) + "/r";
  h.RunRequest(httpGET);
  EXPECT_EQ(done, 1) << "OnRequestDone has been delivered when the call returns";
  EXPECT_EQ(Text(body), "run");
  h.URL = "http://nowhere.test/";
  try {
    h.RunRequest(httpGET);
    ADD_FAILURE() << "a failed transport is not a normal return";
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode, 11001);
  }
}

// The application quitting while a blocking request waits: the request is aborted and
// the call raises the abort's reason and status.
TEST(HttpCliRunTest, QuitWhileWaitingAbortsTheRequest) {
  ResolverScope dns;
  ScriptedPeer peer({ScriptedPeer::ReadUntil("\r\n\r\n"), ScriptedPeer::ReadUntil("never")});
  // On a thread of its own, so the quit ends nothing but this test.
  std::thread([&] {
    THttpCli h;
    int done = 0;
    h.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t) { ++done; };
    h.OnStateChange = [](THttpCli* c) {
      if (c->State() == httpWaitingHeader) PostQuitMessage(0);
    };
    h.URL = "http://peer.test:" + std::to_string(peer.Port()) + "/r";
    try {
      h.RunRequest(httpGET);
      ADD_FAILURE() << "an aborted request is not a normal return";
    } catch (const EHttpException& e) {
      EXPECT_STREQ(e.what(), "Connection aborted on request");
      EXPECT_EQ(e.ErrorCode, 404);
    }
    EXPECT_EQ(h.State(), httpReady);
    EXPECT_TRUE(Terminated()) << "the quit is left for the loop outside";
    MSG msg;
    while (GetMessage(msg)) DispatchMessage(msg);
  }).join();
}

// Every failure names itself: neither an earlier status line's text nor an empty text.
TEST(HttpCliScriptTest, FailuresCarryTheirOwnReason) {
  ResolverScope dns;
  struct Case {
    const char* name;
    std::string answer;
    std::uint16_t error;
    std::string reason;
    bool reset = false;
  };
  const Case cases[] = {
      {"closed before any header", "", httperrConnectionEnded,
       "Connection closed before the header was complete"},
      {"closed inside the body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this",
       httperrConnectionEnded, "Connection closed before the document was complete"},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n",
       httperrInvalidResponse, "Invalid chunked transfer coding"},
      {"https relocation",
       "HTTP/1.0 302 Found\r\nLocation: https://peer.test/x\r\nContent-Length: 0\r\n\r\n",
       httperrUnsupportedScheme, "Relocation to https not supported"},
      {"bad relocation", "HTTP/1.0 302 Found\r\nLocation: http://bad host/\r\n\r\n",
       httperrInvalidResponse, "Invalid relocation target"},
      // The status line's "OK" would be a stale reason for a reset connection.
      {"reset inside the body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this",
       WSAECONNRESET, "Connection reset by peer (Error #10054)", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({ScriptedPeer::ReadUntil("\r\n\r\n"), ScriptedPeer::SendBytes(c.answer),
                       c.reset ? ScriptedPeer::ResetNow() : ScriptedPeer::CloseNow()});
    THttpCli h;
    h.SetRequestVer("1.1");
    h.URL = "http://peer.test:" + std::to_string(peer.Port()) + "/doc";
    const Result r = Fetch(h, httpGET);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(h.ReasonPhrase(), c.reason);
    if (c.reset) {
      EXPECT_EQ(h.StatusCode(), 200) << "the answer's status stays";
    }
  }
}

// The hooks behind the events: a derived client sees every step through them.
class HookedHttpCli : public THttpCli {
 public:
  std::vector<std::string> hooks;
  int logouts = 0;

 protected:
  void Note(const std::string& name) {
    if (hooks.empty() || hooks.back() != name) hooks.push_back(name);
  }
  void TriggerSessionConnected() override { Note("SessionConnected"); }
  void TriggerSessionClosed() override { Note("SessionClosed"); }
  void TriggerRequestHeaderBegin() override { Note("RequestHeaderBegin"); }
  void TriggerBeforeHeaderSend(const std::string& Method, TStringList& Headers) override {
    Note("BeforeHeaderSend " + Method);
    THttpCli::TriggerBeforeHeaderSend(Method, Headers);
  }
  void TriggerRequestHeaderEnd() override { Note("RequestHeaderEnd"); }
  void TriggerSendBegin() override { Note("SendBegin"); }
  void TriggerSendData(const void*, int) override { Note("SendData"); }
  void TriggerSendEnd() override { Note("SendEnd"); }
  void TriggerHeaderBegin() override {
    THttpCli::TriggerHeaderBegin();
    Note("HeaderBegin");
  }
  void TriggerHeaderEnd() override {
    THttpCli::TriggerHeaderEnd();
    Note("HeaderEnd");
  }
  void TriggerCookie(const std::string& Data, bool&) override { Note("Cookie " + Data); }
  void TriggerDocBegin() override { Note("DocBegin"); }
  void TriggerDocData(const void* Data, int Len) override {
    Note("DocData " + std::string(static_cast<const char*>(Data), std::size_t(Len)));
  }
  void TriggerDocEnd() override { Note("DocEnd"); }
  bool Logout() override {
    ++logouts;
    return THttpCli::Logout();
  }
};

TEST(HttpCliScriptTest, DerivedClientSeesEveryStepThroughItsHooks) {
  ResolverScope dns;
  ScriptedPeer peer({ScriptedPeer::ReadUntil("\r\n\r\nup"),
                     ScriptedPeer::SendBytes("HTTP/1.0 200 OK\r\nSet-Cookie: k=v\r\n"
                                             "Content-Length: 4\r\n\r\ndone"),
                     ScriptedPeer::ReadUntil("never")});
  HookedHttpCli h;
  TMemoryStream up;
  up.WriteBuffer("up", 2);
  up.SetPosition(0);
  h.SendStream = &up;
  h.URL = "http://peer.test:" + std::to_string(peer.Port()) + "/post";
  const Result r = Fetch(h, httpPOST);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(h.hooks,
            (std::vector<std::string>{
                "SessionConnected", "RequestHeaderBegin", "BeforeHeaderSend POST",
                "RequestHeaderEnd", "SendBegin", "SendData", "SendEnd", "HeaderBegin", "Cookie k=v",
                "HeaderEnd", "DocBegin", "DocData done", "DocEnd", "SessionClosed"}));
  EXPECT_EQ(h.logouts, 1) << "an HTTP/1.0 answer ends the connection";
  h.hooks.clear();
  Result closed = Fetch(h, httpCLOSE);
  EXPECT_EQ(closed.error, 0);
  EXPECT_EQ(h.logouts, 2);
}

}  // namespace
}  // namespace qv
