#include "net/HttpUtils.h"
#include "net/Streams.h"
#include "net/WinHTTP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

using namespace cw;

namespace {

TEST(HttpUtilsTest, UrlIsCompletedSplitDecodedAndItsExtraPartEncoded) {
    EXPECT_EQ(CompleteUrl("example.org/a"), "http://example.org/a");
    EXPECT_EQ(CompleteUrl("https://example.org/a"), "https://example.org/a");

    TUrlParts p;
    ASSERT_TRUE(SplitUrl("http://us%40er:p%3Ass@host.org:8080/a%20b/c?q=x%2Cy&r=1#frag", p));
    EXPECT_EQ(p.Scheme, "http");
    EXPECT_EQ(p.Host, "host.org");
    EXPECT_EQ(p.Port, 8080);
    EXPECT_EQ(p.UserName, "us@er");
    EXPECT_EQ(p.Password, "p:ss");
    EXPECT_EQ(p.Path, "/a b/c");
    EXPECT_EQ(p.ExtraInfo, "?q=x,y&r=1#frag");

    ASSERT_TRUE(SplitUrl("https://[::1]/x", p));
    EXPECT_EQ(p.Host, "::1");
    EXPECT_EQ(p.Port, 443);
    ASSERT_TRUE(SplitUrl("file:///tmp/a%25b", p));
    EXPECT_EQ(p.Scheme, "file");
    EXPECT_EQ(p.Path, "/tmp/a%b");

    // Unsplittable: every part empty.
    EXPECT_FALSE(SplitUrl("no scheme here", p));
    EXPECT_TRUE(p.Host.empty() && p.Scheme.empty() && p.Path.empty());
    EXPECT_FALSE(SplitUrl("http://host:99999/", p));
    EXPECT_FALSE(SplitUrl("http://" + std::string(257, 'h') + "/", p));
    EXPECT_FALSE(SplitUrl("http://h/" + std::string(2048, 'p'), p));
    ASSERT_TRUE(SplitUrl("http://h/" + std::string(2047, 'p'), p));

    EXPECT_EQ(EncodeUrlExtra("?q=a b+c&d=e*f<g>#h%"), "?q=a%20b%2Bc&d=e%2Af%3Cg%3E%23h%25");
    EXPECT_EQ(EncodeUrlExtra(std::string("\x01\x7f\xc3\xa9,/:", 7)), "%01\x7f%C3%A9,/:");
}

TEST(HttpUtilsTest, HttpDatesInTheirFormsBecomeLocalTime) {
    setenv("TZ", "UTC0", 1);
    tzset();
    // 1994-11-06 08:49:37 UTC: day 34644 since 1899-12-30, plus the time of day.
    const double expected = 34644 + (8 * 3600 + 49 * 60 + 37) / 86400.0;
    EXPECT_NEAR(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), expected, 1e-9);
    EXPECT_NEAR(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), expected, 1e-9);
    EXPECT_NEAR(ParseHttpDate("Sun Nov  6 08:49:37 1994"), expected, 1e-9);
    EXPECT_NEAR(ParseHttpDate("06 NOV 1994 10:49:37 +0200"), expected, 1e-9);
    EXPECT_NEAR(ParseHttpDate("Sun, 06 Nov 1994"), 34644.0, 1e-9);
    EXPECT_NEAR(ParseHttpDate("Thu, 01 Jan 15 00:00:00 GMT"), 42005.0, 1e-9); // 2015

    // The system's current offset is applied.
    setenv("TZ", "XYZ-3", 1); // three hours east, no daylight saving
    tzset();
    EXPECT_NEAR(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), expected + 3 / 24.0, 1e-9);
    unsetenv("TZ");
    tzset();

    for (const char* bad : {"", "garbage", "Sun, 31 Feb 1994 08:49:37 GMT", "06 Nov 1994 25:00:00",
                            "06 Foo 1994", "06 Nov 1994 08:49:37 +02x0"})
        EXPECT_EQ(ParseHttpDate(bad), 0.0) << bad;
}

TEST(HttpUtilsTest, RoundingRealmAndProgressFigures) {
    EXPECT_EQ(RoundHalfEven(0.5), 0);
    EXPECT_EQ(RoundHalfEven(1.5), 2);
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(2.51), 3);
    EXPECT_EQ(RoundHalfEven(-1.5), -2);

    EXPECT_EQ(RealmFromChallenge("Basic realm=\"Clipwright test\""), "Clipwright test");
    EXPECT_EQ(RealmFromChallenge("Basic"), "");

    // 1 of 8 bytes = 12.5 % -> 12; with 8 bytes resumed, 9 of 16 = 56.25 -> 56.
    auto f = ComputeProgress(1, 8, 0, 999);
    EXPECT_EQ(f.PercentsDone, 12);
    EXPECT_EQ(f.ElapsedTime, 0);
    EXPECT_EQ(f.EstimatedTimeLeft, 0);
    EXPECT_FLOAT_EQ(f.TransferRate, 1 / 1024.0f);
    f = ComputeProgress(1, 8, 8, 0);
    EXPECT_EQ(f.PercentsDone, 56);
    // 3 of 8 = 37.5 -> 38 (odd below); 2 s elapsed: 8/3*2 = 5.33 -> 5, minus 2.
    f = ComputeProgress(3072, 8192, 0, 2500);
    EXPECT_EQ(f.PercentsDone, 38);
    EXPECT_EQ(f.ElapsedTime, 2);
    EXPECT_EQ(f.EstimatedTimeLeft, 3);
    EXPECT_FLOAT_EQ(f.TransferRate, 1.5f);
    // Without a length: no percentage, and the estimate is minus the elapsed time.
    f = ComputeProgress(5000, 0, 0, 4200);
    EXPECT_EQ(f.PercentsDone, 0);
    EXPECT_EQ(f.EstimatedTimeLeft, -4);
}

TEST(HttpUtilsTest, ProgressOfLengthsNearTheLimitSaturates) {
    // A server may announce any length; a resumed transfer adds the local part to it.
    constexpr int64_t Max = std::numeric_limits<int64_t>::max();
    auto f = ComputeProgress(1, Max, Max, 10'000);
    EXPECT_EQ(f.PercentsDone, 50);
    EXPECT_EQ(f.ElapsedTime, 10);
    // One byte of an endless transfer in ten seconds: the time left is as large as it gets.
    f = ComputeProgress(1, Max, 0, 10'000);
    EXPECT_EQ(f.EstimatedTimeLeft, Max);
    EXPECT_EQ(RoundHalfEven(1e300), Max);
    EXPECT_EQ(RoundHalfEven(-1e300), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
}

TEST(HttpUtilsTest, StoredCredentialsAndSubObjectDefaults) {
    // N = 1 + 2 + 1 = 4, key 4 ^ 0x97 = 0x93.
    const std::string stored = TWinLoginComponent::EncodeLoginInfo("ab", "c");
    EXPECT_EQ(stored, std::string("\x04\x91\xf2\xf1\xf0", 5));
    std::string user, password;
    ASSERT_TRUE(TWinLoginComponent::DecodeLoginInfo(stored, user, password));
    EXPECT_EQ(user, "ab");
    EXPECT_EQ(password, "c");
    EXPECT_FALSE(TWinLoginComponent::DecodeLoginInfo(std::string("\x05\x91", 2), user, password));
    EXPECT_THROW(TWinLoginComponent::EncodeLoginInfo(std::string(200, 'u'), std::string(60, 'p')),
                 std::length_error);

    TWinHTTPProxy proxy;
    proxy.AccessType = atUseProxy;
    proxy.ProxyBypass.clear();
    TWinHTTPProxy copy;
    copy.Assign(&proxy);
    EXPECT_EQ(copy.AccessType, atUseProxy);
    copy.Assign(nullptr);
    EXPECT_EQ(copy.AccessType, atPreconfig);
    EXPECT_EQ(copy.ProxyPort, 8080);
    EXPECT_EQ(copy.ProxyBypass, "127.0.0.1;");

    TWinHTTP http;
    EXPECT_EQ(http.AcceptTypes, "text/html, */*");
    EXPECT_EQ(http.TransferBufferSize(), 4096u);
    EXPECT_EQ(http.InternetOptions, TInternetOptions{ioKeepConnection});
    EXPECT_EQ(http.OutputFileAttributes.Incomplete,
              (TWinHTTPFileAttributes{atrArchive, atrTemporary}));
    EXPECT_THROW(http.SetTransferBufferSize(254), std::out_of_range);
    EXPECT_EQ(http.TransferRate(), -1.0f);
    EXPECT_EQ(http.StatusCode(), -1);
}

TEST(HttpUtilsTest, MemoryStreamGrowsReadsAndOverwrites) {
    TMemoryStream m;
    m.Reserve(10);
    EXPECT_EQ(m.Capacity(), 10);
    m.Write("hello", 5);
    m.Write(" world, and more", 16);
    EXPECT_EQ(m.View(), "hello world, and more");
    m.Seek(6);
    m.Write("W", 1);
    EXPECT_EQ(m.Size(), 21);
    char buf[8] = {};
    m.Seek(4);
    EXPECT_EQ(m.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "o Wo");
    m.Seek(100);
    EXPECT_EQ(m.Read(buf, 4), 0);
}

} // namespace
