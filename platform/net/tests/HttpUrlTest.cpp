/*
 * Checks URL parsing, the resolution of redirect targets and the naming of status codes, without
 * any network traffic. Parse splits a text into the parts a request needs, or yields nothing when
 * the text cannot be used. Resolve takes such a parsed URL as its base and applies a relative or
 * absolute reference to it.
 */
#include <gtest/gtest.h>

#include "platform/net/HttpClient.h"

using namespace Rivulo::Platform::Net;

TEST(HttpUrl, TakesAbsoluteUrlsApart) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        uint16_t port;
        const char* target;
        const char* authority;
    };
    // The scheme becomes lower case while the host keeps its spelling. A missing port becomes 80
    // or 443 and stays out of the authority; user info and fragment are dropped; a query without a
    // path gets a "/" in front. Bytes outside ASCII are escaped, so c3 a9 becomes %C3%A9.
    const Case cases[] = {
        {"http://tracker.test/announce", "http", "tracker.test", 80, "/announce", "tracker.test"},
        {"HTTPS://Tracker.test:8443/a?pk=ab==&x", "https", "Tracker.test", 8443, "/a?pk=ab==&x", "Tracker.test:8443"},
        {"http://127.0.0.1:6969", "http", "127.0.0.1", 6969, "/", "127.0.0.1:6969"},
        {"http://[::1]:81/x#frag", "http", "::1", 81, "/x", "[::1]:81"},
        {"https://[::1]/", "https", "::1", 443, "/", "[::1]"},
        {"http://user:pw@host.test:8080?q=1", "http", "host.test", 8080, "/?q=1", "host.test:8080"},
        {"http://host.test/caf\xc3\xa9", "http", "host.test", 80, "/caf%C3%A9", "host.test"},
    };
    for (const auto& c : cases) {
        const auto url = HttpUrl::Parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->Scheme, c.scheme) << c.text;
        EXPECT_EQ(url->Host, c.host) << c.text;
        EXPECT_EQ(url->Port, c.port) << c.text;
        EXPECT_EQ(url->Target, c.target) << c.text;
        EXPECT_EQ(url->Authority(), c.authority) << c.text;
    }
    // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. Blanks and line breaks are
    // refused, not escaped, because they would split the request line.
    for (const char* bad : {"", "tracker.test/announce", "udp://tracker.test:80/announce", "http://", "http:///x",
                            "http://host.test:0/", "http://host.test:65536/", "http://host.test:8a/",
                            "http://[::1/", "http://[nope]/", "http://a:b:c/", "http://host.test/a b",
                            "http://host.test/a\r\nX-Injected: 1", "http://host.test\\evil/"}) {
        EXPECT_FALSE(HttpUrl::Parse(bad)) << bad;
    }
}

TEST(HttpUrl, ResolvesLocationsAgainstTheBase) {
    const auto base = HttpUrl::Parse("https://t.test:8443/a/b/announce?x=1");
    ASSERT_TRUE(base);
    // The last segment of the base is dropped first: "../up" starts from /a/b/ and gives /a/up.
    // Surplus ".." steps stop at the root. "//elsewhere.test/p" takes over the scheme but not port
    // 8443, and a lone fragment leaves path and query as they were.
    const std::pair<const char*, const char*> cases[] = {
        {"other", "https://t.test:8443/a/b/other"},
        {"../up?y=2", "https://t.test:8443/a/up?y=2"},
        {"./same", "https://t.test:8443/a/b/same"},
        {"/root", "https://t.test:8443/root"},
        {"/a/./b/../c", "https://t.test:8443/a/c"},
        {"?only=query", "https://t.test:8443/a/b/announce?only=query"},
        {"//elsewhere.test/p", "https://elsewhere.test/p"},
        {"http://plain.test/p", "http://plain.test/p"},
        {"../../../../too-far", "https://t.test:8443/too-far"},
        {"#frag", "https://t.test:8443/a/b/announce?x=1"},
    };
    for (const auto& [reference, expected] : cases) {
        const auto url = HttpUrl::Resolve(*base, reference);
        ASSERT_TRUE(url) << reference;
        EXPECT_EQ(url->ToString(), expected) << reference;
    }
    // An absolute reference has to pass the same scheme check as a URL given directly.
    EXPECT_FALSE(HttpUrl::Resolve(*base, "ftp://files.test/x"));
    EXPECT_FALSE(HttpUrl::Resolve(*base, "/a\nb"));
}

TEST(HttpStatusName, NamesKnownStatusesAndNumbersTheRest) {
    EXPECT_EQ(HttpStatusName(404), "NotFound");
    EXPECT_EQ(HttpStatusName(500), "InternalServerError");
    EXPECT_EQ(HttpStatusName(503), "ServiceUnavailable");
    EXPECT_EQ(HttpStatusName(302), "Found");
    EXPECT_EQ(HttpStatusName(429), "TooManyRequests");
    // A code without a known name comes back as its digits, so the result is never empty.
    EXPECT_EQ(HttpStatusName(499), "499");
    EXPECT_EQ(HttpStatusName(999), "999");
}
