#include "net/WinHTTP.h"
#include "base/MainThread.h"
#include "net/TransferSteps.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace cw;
using namespace cw::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct TProgressRecord {
    int64_t DataSize, BytesRead, ElapsedTime, EstimatedTimeLeft;
    int PercentsDone;
    float TransferRate;
};

std::string ReadStream(TStream* stream) {
    if (!stream)
        return {};
    const int64_t at = stream->Position();
    stream->Seek(0);
    std::string out(size_t(stream->Size()), '\0');
    out.resize(size_t(stream->Read(out.data(), int64_t(out.size()))));
    stream->Seek(at);
    return out;
}

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A socket on 127.0.0.1 that listens with the given queue length and never accepts.
struct TIdleListener {
    explicit TIdleListener(int queue) {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Address(0);
        socklen_t len = sizeof addr;
        if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(Fd, queue) != 0 ||
            ::getsockname(Fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        Port = ntohs(addr.sin_port);
    }
    ~TIdleListener() {
        for (int fd : Clients)
            ::close(fd);
        ::close(Fd);
    }
    // A connection that takes a queue place (completed by the system, never accepted).
    void TakeAQueuePlace() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Address(Port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect to the idle listener");
        Clients.push_back(fd);
    }
    static sockaddr_in Address(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        return addr;
    }
    int Fd = -1;
    int Port = 0;
    std::vector<int> Clients;
};

std::string LoopbackUrl(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/x";
}

class WinHTTPTest : public ::testing::Test {
protected:
    void SetUp() override { Previous = SetMainThreadDispatcher(&Dispatcher); }
    void TearDown() override { SetMainThreadDispatcher(Previous); }

    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(Lock);
        Events.push_back(event);
    }
    void MainEvent(const std::string& event) {
        EXPECT_TRUE(IsMainThread()) << event;
        Add(event);
    }
    // The events without the progress events.
    std::vector<std::string> Outcome() {
        std::lock_guard<std::mutex> guard(Lock);
        std::vector<std::string> out;
        for (const auto& e : Events)
            if (e != "OnProgress")
                out.push_back(e);
        return out;
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(Lock);
        Events.clear();
        Progress.clear();
        Capacities.clear();
        Body.clear();
    }

    void Hook(TCustomWinHTTP& http) {
        http.OnDone = [this](TCustomWinHTTP*, const std::string& type, int64_t size, TStream* s) {
            MainEvent("OnDone " + std::to_string(size));
            DoneType = type;
            DoneHadStream = s != nullptr;
            DoneAtStart = !s || s->Position() == 0;
            Body = ReadStream(s);
        };
        http.OnHTTPError = [this](TCustomWinHTTP*, int code, TStream* s) {
            MainEvent("OnHTTPError " + std::to_string(code));
            Body = ReadStream(s);
        };
        http.OnConnLost = [this](TCustomWinHTTP*, const std::string&, int64_t fileSize,
                                 int64_t bytesRead, TStream* s) {
            MainEvent("OnConnLost " + std::to_string(fileSize) + " " + std::to_string(bytesRead));
            Body = ReadStream(s);
        };
        http.OnHostUnreachable = [this](TCustomWinHTTP*) { MainEvent("OnHostUnreachable"); };
        http.OnAnyError = [this](TCustomWinHTTP*) { MainEvent("OnAnyError"); };
        http.OnAborted = [this](TCustomWinHTTP*) { MainEvent("OnAborted"); };
        http.OnDoneInterrupted = [this](TCustomWinHTTP*) { MainEvent("OnDoneInterrupted"); };
        http.OnOutputFileError = [this](TCustomWinHTTP*) { MainEvent("OnOutputFileError"); };
        http.OnRedirected = [this](TCustomWinHTTP*, const std::string& url) {
            Add("OnRedirected " + url);
        };
        http.OnProgress = [this](TCustomWinHTTP* sender, const std::string&, int64_t dataSize,
                                 int64_t bytesRead, int64_t elapsed, int64_t left, uint8_t percents,
                                 float rate, TStream* s) {
            MainEvent("OnProgress");
            if (auto* memory = dynamic_cast<TMemoryStream*>(s))
                Capacities.push_back(memory->Capacity());
            // A memory output holds exactly what arrived in this transfer.
            if (dynamic_cast<TMemoryStream*>(s)) {
                EXPECT_EQ(s->Size() + int64_t(sender->ResumeOffset()), bytesRead);
            }
            std::lock_guard<std::mutex> guard(Lock);
            Progress.push_back({dataSize, bytesRead, elapsed, left, percents, rate});
        };
    }

    bool WaitIdle(TCustomWinHTTP& http) {
        return WaitServing([&] { return !http.Busy() && !http.IsRunning(); }, 20s);
    }
    // Starts a transfer and waits until it has ended.
    void Fetch(TCustomWinHTTP& http, const std::string& url) {
        http.URL = url;
        ASSERT_TRUE(http.Read());
        ASSERT_TRUE(WaitIdle(http));
    }

    TQueueDispatcher Dispatcher;
    IMainThreadDispatcher* Previous = nullptr;
    TTestHttpServer Server;
    TTempDir TempDir{"cw-net"};
    fs::path Temp{TempDir.Path};
    std::mutex Lock;
    std::vector<std::string> Events;
    std::vector<TProgressRecord> Progress;
    std::vector<int64_t> Capacities; // of a memory output, at each progress event
    std::string Body, DoneType;
    bool DoneHadStream = false, DoneAtStart = false;
};

TEST_F(WinHTTPTest, AnswersWithAndWithoutContentLengthSucceedWithProgressFirst) {
    const std::string expected = TTestHttpServer::PatternBody(0, 10000);
    for (const std::string path : {"/body?size=10000&type=text/x-test", "/nolength?size=10000",
                                   "/nolength?size=10000&mode=close"}) {
        SCOPED_TRACE(path);
        Reset();
        TWinHTTP http;
        Hook(http);
        http.URL = Server.Url(path);
        ASSERT_TRUE(http.Read());
        EXPECT_TRUE(http.Busy());
        EXPECT_EQ(http.TransferRate(), -1.0f); // no figures before the first block
        ASSERT_TRUE(WaitIdle(http));

        EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 10000"});
        EXPECT_EQ(Events.back(), "OnDone 10000");
        EXPECT_EQ(Body, expected);
        EXPECT_TRUE(DoneHadStream);
        EXPECT_TRUE(DoneAtStart);
        EXPECT_EQ(http.StatusCode(), 200);

        // Figures of whole blocks of the transfer buffer size, whatever the server's chunks
        // were: the latest ones when the main thread gets to them, and always the last block
        // before the outcome.
        ASSERT_FALSE(Progress.empty());
        ASSERT_LE(Progress.size(), 3u);
        for (size_t i = 0; i < Progress.size(); ++i) {
            EXPECT_TRUE(Progress[i].BytesRead % 4096 == 0 || Progress[i].BytesRead == 10000);
            if (i > 0) {
                EXPECT_GT(Progress[i].BytesRead, Progress[i - 1].BytesRead);
            }
        }
        EXPECT_EQ(Progress.back().BytesRead, 10000);
        const bool hasLength = path.rfind("/body", 0) == 0;
        for (const auto& p : Progress) {
            const float kilobytes = float(double(p.BytesRead) / 1024.0);
            if (p.ElapsedTime == 0)
                EXPECT_FLOAT_EQ(p.TransferRate, kilobytes);
            else
                EXPECT_FLOAT_EQ(p.TransferRate, kilobytes / float(p.ElapsedTime));
            if (!hasLength) {
                EXPECT_EQ(p.DataSize, 0);
                EXPECT_EQ(p.PercentsDone, 0);
                EXPECT_EQ(p.EstimatedTimeLeft, -p.ElapsedTime);
            }
        }
        if (hasLength) {
            // The memory output was sized for the announced length at once (seen when the
            // finish delivery sent the last figures with the stream).
            EXPECT_LE(Capacities.size(), 1u);
            for (int64_t capacity : Capacities)
                EXPECT_EQ(capacity, 10000);
            EXPECT_EQ(DoneType, "text/x-test");
            for (const auto& p : Progress) {
                EXPECT_EQ(p.DataSize, 10000);
                EXPECT_EQ(p.PercentsDone, RoundHalfEven(double(p.BytesRead) * 100 / 10000));
            }
            EXPECT_EQ(Progress.back().PercentsDone, 100);
            EXPECT_EQ(Progress.back().EstimatedTimeLeft, 0);
        }
        // The first block arrives within the first second here.
        EXPECT_EQ(Progress[0].ElapsedTime, 0);
    }
}

TEST_F(WinHTTPTest, ASlowProgressHandlerNeverHoldsTheTransferUp) {
    // 2 MiB are 512 blocks of 4 KiB. A handler that takes 20 ms would cost over 10 s if the
    // worker waited for it at every block; instead the main thread gets the latest figures
    // at most every 50 ms, and the last block's before the outcome.
    const int64_t size = 2 << 20;
    TWinHTTP http;
    Hook(http);
    auto record = http.OnProgress;
    http.OnProgress = [&](TCustomWinHTTP* sender, const std::string& type, int64_t dataSize,
                          int64_t bytesRead, int64_t elapsed, int64_t left, uint8_t percents,
                          float rate, TStream* stream) {
        record(sender, type, dataSize, bytesRead, elapsed, left, percents, rate, stream);
        std::this_thread::sleep_for(20ms);
    };
    const auto start = std::chrono::steady_clock::now();
    Fetch(http, Server.Url("/body?size=" + std::to_string(size)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone " + std::to_string(size)});
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back().BytesRead, size);
    EXPECT_EQ(Progress.back().PercentsDone, 100);
    EXPECT_LE(Progress.size(), size_t(took / 50ms) + 2);
    EXPECT_LT(took, 5s);
}

TEST_F(WinHTTPTest, OnlyWebAddressesBoundedAnswersAndFiniteWaits) {
    const fs::path local = Temp / "local.txt";
    WriteFile(local, "local secret");
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(Server.Port()) + "/x";
    // Listeners that never accept: one whose only queue place is taken, so that a further
    // connection is never completed, and one that takes connections but reads nothing.
    TIdleListener full(0), deaf(16);
    full.TakeAQueuePlace();
    const std::string longBody(1500, 'e');
    struct TCase {
        std::string Name, Url;
        std::function<void(TWinHTTP&)> Setup;
        std::string First; // the first outcome event's name
        std::string Error; // part of ErrorText
        size_t MaxBody;
    };
    const std::vector<TCase> cases = {
        {"redirect to a local file",
         Server.Url("/redirect?to=file://" + local.string()),
         {},
         "OnHostUnreachable",
         "was refused",
         0},
        {"endless redirects",
         Server.Url("/loop"),
         {},
         "OnHostUnreachable",
         "More than 10 redirects",
         0},
        {"another scheme", ftp, {}, "OnHostUnreachable", "not \"ftp\"", 0},
        {"local files refused", "file://" + local.string(),
         [](TWinHTTP& h) { h.LocalFiles = false; }, "OnHostUnreachable", "not \"file\"", 0},
        {"endless body over the memory limit", Server.Url("/endless"),
         [](TWinHTTP& h) { h.MemoryLimit = 1 << 20; }, "OnConnLost", "larger than 1.00 MiB",
         1 << 20},
        {"announced length over the memory limit", Server.Url("/body?size=3000000"),
         [](TWinHTTP& h) { h.MemoryLimit = 1 << 20; }, "OnConnLost", "larger than 1.00 MiB", 0},
        {"error body over the memory limit", Server.Url("/status/500?body=" + longBody),
         [](TWinHTTP& h) { h.MemoryLimit = 1000; }, "OnHTTPError", "larger than", 1000},
        {"stalled answer", Server.Url("/stall?send=100&size=5000"),
         [](TWinHTTP& h) { h.Timeouts.ReceiveTimeout = 300; }, "OnConnLost",
         "No data arrived for 0.3 s", 100},
        {"stalled before the answer", Server.Url("/stall?send=0&size=5000"),
         [](TWinHTTP& h) { h.Timeouts.ReceiveTimeout = 300; }, "OnConnLost",
         "No data arrived for 0.3 s", 0},
        {"a connection that never completes", LoopbackUrl(full.Port),
         [](TWinHTTP& h) { h.Timeouts.ConnectTimeout = 500; }, "OnHostUnreachable",
         "No connection to the server within 0.5 s.", 0},
        {"a request body nobody reads", LoopbackUrl(deaf.Port),
         [](TWinHTTP& h) {
             h.RequestMethod = rmPOST;
             h.POSTData.assign(32 << 20, 'x'); // more than the socket buffers hold
             h.Timeouts.SendTimeout = 500;
         },
         "OnHostUnreachable", "No data could be sent for 0.5 s: the connection is lost.", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        Server.ClearRequests();
        TWinHTTP http;
        Hook(http);
        if (c.Setup)
            c.Setup(http);
        Fetch(http, c.Url);
        auto outcome = Outcome();
        outcome.erase(
            std::remove_if(outcome.begin(), outcome.end(),
                           [](const std::string& e) { return e.rfind("OnRedirected", 0) == 0; }),
            outcome.end());
        ASSERT_EQ(outcome.size(), 2u);
        EXPECT_EQ(outcome[0].substr(0, outcome[0].find(' ')), c.First);
        EXPECT_EQ(outcome[1], "OnAnyError");
        EXPECT_NE(http.ErrorText().find(c.Error), std::string::npos) << http.ErrorText();
        EXPECT_LE(Body.size(), c.MaxBody);
        EXPECT_EQ(Body.find("local secret"), std::string::npos);
        for (const auto& e : Events)
            EXPECT_EQ(e.find("file:"), std::string::npos) << e; // no redirect to it reported
    }
    // The redirects followed before giving up: ten.
    Reset();
    Server.ClearRequests();
    TWinHTTP http;
    Hook(http);
    Fetch(http, Server.Url("/loop"));
    EXPECT_EQ(Server.RequestCount("/loop"), 11);
    EXPECT_EQ(std::count_if(Events.begin(), Events.end(),
                            [](const std::string& e) { return e.rfind("OnRedirected", 0) == 0; }),
              10);
    // A success leaves no error text behind.
    Fetch(http, Server.Url("/body?size=10"));
    EXPECT_EQ(http.ErrorText(), "");
}

TEST_F(WinHTTPTest, KeptConnectionsAreReusedAndEveryStepIsNamed) {
    std::mutex lock;
    std::vector<std::string> steps;
    auto listen = [&](TWinHTTP& http) {
        http.OnStatus = [&](TCustomWinHTTP*, int, const std::string& text) {
            std::lock_guard<std::mutex> guard(lock);
            steps.push_back(text);
        };
    };
    auto take = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(steps, {});
    };
    auto has = [](const std::vector<std::string>& list, const std::string& step) {
        return std::find(list.begin(), list.end(), step) != list.end();
    };
    auto ports = [&] {
        std::vector<int> out;
        for (const auto& r : Server.Requests())
            out.push_back(r.RemotePort);
        return out;
    };
    const std::string host = "http://localhost:" + std::to_string(Server.Port());

    // Two components of one pool, and one of them twice: one connection for all three.
    auto pool = std::make_shared<TConnectionPool>();
    {
        TWinHTTP info, stream;
        info.Connections = pool;
        stream.Connections = pool;
        listen(info);
        listen(stream);
        Fetch(info, host + "/body?size=10");
        const auto first = take();
        const std::vector<std::string> order = {
            "Handle created",     "Resolving name",    "Connecting to server", "Sending Request",
            "Receiving response", "Response received", "Request complete"};
        auto at = first.begin();
        for (const auto& step : order) {
            at = std::find(at, first.end(), step);
            EXPECT_NE(at, first.end()) << step;
        }
        Fetch(info, host + "/body?size=20");
        Fetch(stream, host + "/echo");
        const auto later = take();
        EXPECT_FALSE(has(later, "Connecting to server"));
        EXPECT_TRUE(has(later, "Handle created")); // the second component's own handle
        EXPECT_TRUE(has(later, "Sending Request"));
        const auto seen = ports();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(seen[2], seen[0]);
    }
    // Without ioKeepConnection every transfer has its own handle and connection.
    Server.ClearRequests();
    TWinHTTP single;
    single.InternetOptions = {};
    listen(single);
    Fetch(single, host + "/body?size=10");
    Fetch(single, host + "/body?size=10");
    const auto closing = take();
    EXPECT_EQ(std::count(closing.begin(), closing.end(), "Handle created"), 2);
    EXPECT_EQ(std::count(closing.begin(), closing.end(), "Handle closing"), 2);
    EXPECT_TRUE(has(closing, "Closing connection"));
    EXPECT_TRUE(has(closing, "Connection closed"));
    const auto seen = ports();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_STREQ(InternetStatusText(12345), "Unknown status");

    // A POST that asks the server first ("Expect: 100-continue") gets a 100 answer: an
    // interim one, named as such, and the final answer follows it.
    {
        TWinHTTP post;
        listen(post);
        Hook(post);
        post.AddHeaders = {"Expect: 100-continue"};
        post.POSTData = "name=value";
        Fetch(post, host + "/echo");
        const auto interim = take();
        EXPECT_TRUE(has(interim, "Intermediate response"));
        EXPECT_EQ(std::count(interim.begin(), interim.end(), "Response received"), 1);
        ASSERT_EQ(Outcome().size(), 1u);
        EXPECT_EQ(Outcome()[0].rfind("OnDone", 0), 0u) << Outcome()[0];
        EXPECT_NE(Body.find("name=value"), std::string::npos) << Body;
    }
    // A secure address through a proxy asks for a tunnel first; the proxy's answer to that
    // is the tunnel answer, not the answer to the request. This test server refuses the
    // tunnel, so the transfer fails after it.
    {
        TWinHTTP tunnel;
        listen(tunnel);
        Hook(tunnel);
        tunnel.Proxy.AccessType = atUseProxy;
        tunnel.Proxy.ProxyServer = "127.0.0.1";
        tunnel.Proxy.ProxyPort = Server.Port();
        tunnel.Proxy.ProxyBypass = "";
        Fetch(tunnel, "https://video.invalid/watch");
        const auto refused = take();
        EXPECT_TRUE(has(refused, "CTL Response received"));
        EXPECT_FALSE(has(refused, "Response received"));
        EXPECT_FALSE(has(refused, "Request complete"));
        EXPECT_FALSE(Outcome().empty());
        EXPECT_NE(Outcome().back(), "OnDone");
    }
}

TEST_F(WinHTTPTest, FailuresGiveTheirEventsInOrder) {
    {
        SCOPED_TRACE("404 with an output file");
        TWinHTTP http;
        Hook(http);
        http.OutputFileName = (Temp / "out.bin").string();
        Fetch(http, Server.Url("/status/404?body=missing"));
        EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnHTTPError 404", "OnAnyError"}));
        EXPECT_EQ(Body, "missing");
        EXPECT_FALSE(fs::exists(Temp / "out.bin"));
    }
    {
        SCOPED_TRACE("cut off into memory");
        Reset();
        TWinHTTP http;
        Hook(http);
        Fetch(http, Server.Url("/cut?size=10000&send=3000"));
        EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnConnLost 10000 3000", "OnAnyError"}));
        EXPECT_EQ(Body, TTestHttpServer::PatternBody(0, 3000));
    }
    {
        SCOPED_TRACE("cut off into a file: the partial file stays");
        Reset();
        TWinHTTP http;
        Hook(http);
        http.OutputFileName = (Temp / "part.bin").string();
        Fetch(http, Server.Url("/cut?size=10000&send=5000"));
        EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnConnLost 10000 5000", "OnAnyError"}));
        EXPECT_EQ(ReadFile(Temp / "part.bin"), TTestHttpServer::PatternBody(0, 5000));
    }
    {
        SCOPED_TRACE("closed port");
        Reset();
        TWinHTTP http;
        Hook(http);
        Fetch(http, TTestHttpServer::ClosedPortUrl("/x"));
        EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnHostUnreachable", "OnAnyError"}));
        EXPECT_EQ(http.StatusCode(), -1);
    }
    {
        SCOPED_TRACE("output file cannot be created");
        Reset();
        TWinHTTP http;
        Hook(http);
        http.OutputFileName = (Temp / "no-such-dir" / "x.bin").string();
        Fetch(http, Server.Url("/body?size=10"));
        EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnAnyError", "OnOutputFileError"}));
        // Without a length the answer falls back to memory.
        Reset();
        Fetch(http, Server.Url("/nolength?size=10"));
        EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 10"});
        EXPECT_TRUE(DoneHadStream);
    }
    {
        SCOPED_TRACE("stalled answer with a receive time-out");
        Reset();
        TWinHTTP http;
        Hook(http);
        http.Timeouts.ReceiveTimeout = 300;
        Fetch(http, Server.Url("/stall?send=100&size=5000"));
        EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnConnLost 5000 100", "OnAnyError"}));
    }
}

TEST_F(WinHTTPTest, RequestIsSentAsWritten) {
    TWinHTTP http;
    Hook(http);
    http.Agent = "[Halvex]";
    http.AcceptTypes = "*/*";
    http.Referer = "http://referrer.example/";
    http.AddHeaders = {"X-One: 1", "X-Two: 2"};
    // No "://": fetched as http://. Spaces and "+" are escaped, "&" and "=" kept, and an
    // escaped comma arrives as a plain one.
    const std::string url =
        "127.0.0.1:" + std::to_string(Server.Port()) + "/echo?q=a b+c&x=1&y=%2C";
    Fetch(http, url);
    EXPECT_EQ(Outcome().size(), 1u);
    auto request = Server.LastRequest("/echo");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Method, "GET");
    EXPECT_EQ(request->Target, "/echo?q=a%20b%2Bc&x=1&y=,");
    EXPECT_EQ(request->Header("User-Agent"), "[Halvex]");
    EXPECT_EQ(request->Header("Accept"), "*/*");
    EXPECT_EQ(request->Header("Referer"), "http://referrer.example/");
    EXPECT_EQ(request->Header("X-One"), "1");
    EXPECT_EQ(request->Header("X-Two"), "2");
    EXPECT_EQ(request->Header("Range"), "");

    // Form data makes it a POST.
    Reset();
    http.POSTData = "a=1&b=two";
    Fetch(http, Server.Url("/echo"));
    request = Server.LastRequest("/echo");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Method, "POST");
    EXPECT_EQ(request->Body, "a=1&b=two");
    EXPECT_EQ(request->Header("Content-Type"), "application/x-www-form-urlencoded");

    // The handle is handed over on the worker after it is set up and before it is sent.
    Reset();
    http.POSTData.clear();
    std::atomic<bool> onWorker{false};
    http.OnBeforeSendRequest = [&](TCustomWinHTTP*, CURL* handle) {
        onWorker = !IsMainThread();
        curl_easy_setopt(handle, CURLOPT_USERAGENT, "changed before sending");
    };
    Fetch(http, Server.Url("/echo"));
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(Server.LastRequest("/echo")->Header("User-Agent"), "changed before sending");

    // An error inside the transfer routine: OnAnyError, then the finish as the state stands
    // (no answer yet).
    Reset();
    http.OnBeforeSendRequest = [](TCustomWinHTTP*, CURL*) { throw std::runtime_error("no"); };
    Fetch(http, Server.Url("/echo"));
    EXPECT_EQ(Outcome(),
              (std::vector<std::string>{"OnAnyError", "OnHostUnreachable", "OnAnyError"}));
}

TEST_F(WinHTTPTest, ProxyWithBypassAndAuthentication) {
    // A second server plays the proxy: it answers requests for other hosts itself, once the
    // client has shown the proxy credentials.
    TTestHttpServer proxy([](httplib::Server& server, TTestHttpServer&) {
        server.Get(R"(http://.*)", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Proxy-Authorization") != "Basic cHU6cHA=") {
                res.status = 407;
                res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
                return;
            }
            res.set_content("via proxy " + req.target, "text/plain");
        });
    });
    TWinHTTP http;
    Hook(http);
    http.Proxy.AccessType = atUseProxy;
    http.Proxy.ProxyServer = "127.0.0.1";
    http.Proxy.ProxyPort = proxy.Port();

    // The default bypass list sends 127.0.0.1 past the proxy.
    Fetch(http, Server.Url("/body?size=10"));
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 10"});
    EXPECT_TRUE(proxy.Requests().empty());

    Reset();
    Fetch(http, "http://video.example/watch?v=1");
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnHTTPError 407", "OnAnyError"}));

    Reset();
    http.OnProxyAuthenticationRequest = [&](TCustomWinHTTP*, std::string& user,
                                            std::string& password, bool& tryAgain) {
        MainEvent("OnProxyAuthenticationRequest");
        user = "pu";
        password = "pp";
        tryAgain = true;
    };
    Fetch(http, "http://video.example/watch?v=1");
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnProxyAuthenticationRequest", "OnDone 40"}));
    EXPECT_EQ(Body, "via proxy http://video.example/watch?v=1");
    EXPECT_EQ(http.Proxy.ProxyUsername, "pu");
}

TEST_F(WinHTTPTest, FileDownloadAndLocalFileUrls) {
    TWinHTTP http;
    Hook(http);
    http.OutputFileName = (Temp / "down.bin").string();
    Fetch(http, Server.Url("/body?size=50000"));
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 50000"});
    EXPECT_FALSE(DoneHadStream);
    EXPECT_EQ(ReadFile(Temp / "down.bin"), TTestHttpServer::PatternBody(0, 50000));

    // A "file" URL reads the local file.
    Reset();
    http.OutputFileName.clear();
    WriteFile(Temp / "local name.txt", "local content");
    Fetch(http, "file://" + (Temp / "local%20name.txt").string());
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 13"});
    EXPECT_EQ(Body, "local content");
    Reset();
    Fetch(http, "file://" + (Temp / "missing.txt").string());
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnHTTPError 404", "OnAnyError"}));
    // Not a regular file: a device that never ends is not read.
    Reset();
    Fetch(http, "file:///dev/zero");
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnHTTPError 404", "OnAnyError"}));
}

TEST_F(WinHTTPTest, RangesResumeAndTheServersAnswersToThem) {
    TWinHTTP http;
    Hook(http);
    {
        SCOPED_TRACE("start offset into memory");
        http.URL = Server.Url("/range?size=5000");
        ASSERT_TRUE(http.ReadRange(1000, 0));
        ASSERT_TRUE(WaitIdle(http));
        EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 5000"});
        EXPECT_EQ(Body, TTestHttpServer::PatternBody(1000, 4000));
        EXPECT_EQ(http.StatusCode(), 206);
        EXPECT_EQ(Server.LastRequest("/range")->Header("Range"), "bytes=1000-");
        EXPECT_EQ(Progress.back().DataSize, 5000);
        EXPECT_EQ(Progress.back().BytesRead, 5000);
    }
    {
        SCOPED_TRACE("Range property");
        Reset();
        http.Range.StartRange = 100;
        http.Range.EndRange = 199;
        Fetch(http, Server.Url("/range?size=5000"));
        EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 100"});
        EXPECT_EQ(Body, TTestHttpServer::PatternBody(100, 100));
        EXPECT_EQ(Server.LastRequest("/range")->Header("Range"), "bytes=100-199");
        http.Range.Assign(nullptr);
    }
    http.OutputFileName = (Temp / "resume.bin").string();
    {
        SCOPED_TRACE("resume into a file whose overlap matches: one request");
        Reset();
        Server.ClearRequests();
        WriteFile(Temp / "resume.bin", TTestHttpServer::PatternBody(0, 8000));
        http.URL = Server.Url("/range?size=20000");
        ASSERT_TRUE(http.ReadRange(2000, 0));
        ASSERT_TRUE(WaitIdle(http));
        EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 20000"});
        EXPECT_EQ(ReadFile(Temp / "resume.bin"), TTestHttpServer::PatternBody(0, 20000));
        EXPECT_EQ(Server.RequestCount("/range"), 1);
    }
    {
        SCOPED_TRACE("resume into a file that differs: fetched again from 0");
        Reset();
        Server.ClearRequests();
        std::string damaged = TTestHttpServer::PatternBody(0, 8000);
        damaged[3000] ^= 0x55;
        WriteFile(Temp / "resume.bin", damaged);
        ASSERT_TRUE(http.ReadRange(2000, 0));
        ASSERT_TRUE(WaitIdle(http));
        EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 20000"});
        EXPECT_EQ(ReadFile(Temp / "resume.bin"), TTestHttpServer::PatternBody(0, 20000));
        ASSERT_EQ(Server.RequestCount("/range"), 2);
        EXPECT_EQ(Server.LastRequest("/range")->Header("Range"), "");
    }
    {
        SCOPED_TRACE("server ignores the range: the file is made anew from byte 0");
        Reset();
        WriteFile(Temp / "resume.bin", std::string(8000, 'x'));
        http.URL = Server.Url("/norange?size=5000");
        ASSERT_TRUE(http.ReadRange(1000, 0));
        ASSERT_TRUE(WaitIdle(http));
        EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 5000"});
        EXPECT_EQ(ReadFile(Temp / "resume.bin"), TTestHttpServer::PatternBody(0, 5000));
    }
    {
        SCOPED_TRACE("416 for a file that is already complete");
        Reset();
        Server.ClearRequests();
        WriteFile(Temp / "resume.bin", TTestHttpServer::PatternBody(0, 5000));
        http.URL = Server.Url("/range?size=5000");
        ASSERT_TRUE(http.ReadRange(5000, 0));
        ASSERT_TRUE(WaitIdle(http));
        EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 5000"});
        EXPECT_EQ(ReadFile(Temp / "resume.bin"), TTestHttpServer::PatternBody(0, 5000));
        const auto requests = Server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].Header("Range"), "bytes=5000-");
        EXPECT_EQ(requests[1].Header("Range"), "bytes=0-");
    }
    {
        SCOPED_TRACE("416 for a file longer than the resource: fetched again from 0");
        Reset();
        WriteFile(Temp / "resume.bin", TTestHttpServer::PatternBody(0, 6000));
        ASSERT_TRUE(http.ReadRange(6000, 0));
        ASSERT_TRUE(WaitIdle(http));
        EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 5000"});
        EXPECT_EQ(ReadFile(Temp / "resume.bin"), TTestHttpServer::PatternBody(0, 5000));
    }
}

TEST_F(WinHTTPTest, AuthenticationFromHandlerOrUrl) {
    TWinHTTP http;
    Hook(http);
    Fetch(http, Server.Url("/auth"));
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnHTTPError 401", "OnAnyError"}));
    EXPECT_EQ(Body, "who are you?");

    // A handler that first guesses wrong, then gives the right password.
    Reset();
    int asked = 0;
    http.OnPasswordRequest = [&](TCustomWinHTTP* sender, const std::string& realm, bool& tryAgain) {
        MainEvent("OnPasswordRequest " + realm);
        EXPECT_FALSE(tryAgain);
        sender->Username = TTestHttpServer::AuthUser;
        sender->Password = ++asked == 1 ? "wrong" : TTestHttpServer::AuthPassword;
        tryAgain = true;
    };
    Fetch(http, Server.Url("/auth"));
    EXPECT_EQ(Outcome(),
              (std::vector<std::string>{"OnPasswordRequest Clipwright test",
                                        "OnPasswordRequest Clipwright test", "OnDone 7"}));
    EXPECT_EQ(Body, "welcome");

    // Credentials in the URL come first.
    Reset();
    http.OnPasswordRequest = nullptr;
    http.Username.clear();
    http.Password.clear();
    Fetch(http, "http://clip:wright@127.0.0.1:" + std::to_string(Server.Port()) + "/auth");
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 7"});
}

TEST_F(WinHTTPTest, HeaderInfoRedirectsAndInterruption) {
    TWinHTTP http;
    Hook(http);
    std::string raw, language, eTag;
    TDateTime lastModified = 0;
    int64_t length = -1;
    bool keepGoing = true;
    http.OnHeaderInfo = [&](TCustomWinHTTP*, int code, const std::string& rawHeaders,
                            const std::string&, const std::string& contentLanguage,
                            const std::string&, int64_t contentLength, const std::string&,
                            TDateTime, TDateTime modified, TDateTime, const std::string& tag,
                            bool& continueDownload) {
        MainEvent("OnHeaderInfo " + std::to_string(code));
        raw = rawHeaders;
        language = contentLanguage;
        eTag = tag;
        lastModified = modified;
        length = contentLength;
        continueDownload = keepGoing;
    };
    const std::string url =
        Server.Url("/headers?Last-Modified=Sun, 06 Nov 1994 08:49:37 GMT&ETag=\"v1\"&"
                   "Content-Language=de");
    Fetch(http, url);
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnHeaderInfo 200", "OnDone 2"}));
    EXPECT_EQ(language, "de");
    EXPECT_EQ(eTag, "\"v1\"");
    EXPECT_EQ(length, 2);
    EXPECT_DOUBLE_EQ(lastModified, ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_NE(raw.find("ETag: \"v1\"\r\n"), std::string::npos);

    // The handler stops the transfer: nothing is written.
    Reset();
    keepGoing = false;
    http.OutputFileName = (Temp / "never.bin").string();
    Fetch(http, Server.Url("/body?size=100"));
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnHeaderInfo 200", "OnDoneInterrupted"}));
    EXPECT_FALSE(fs::exists(Temp / "never.bin"));
    http.OnHeaderInfo = nullptr;
    http.OutputFileName.clear();

    // Redirects are followed and reported; or not followed at all.
    Reset();
    Fetch(http, Server.Url("/redirect?to=/body&size=10"));
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnRedirected " + Server.Url("/body?size=10"),
                                                   "OnDone 10"}));
    Reset();
    http.InternetOptions.insert(ioNoAutoRedirect);
    Fetch(http, Server.Url("/redirect?to=/body&size=10"));
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnHTTPError 302", "OnAnyError"}));
}

TEST_F(WinHTTPTest, ReadWhileBusySoftAndHardAbort) {
    TWinHTTP http;
    Hook(http);
    http.OutputFileName = (Temp / "slow.bin").string();
    http.URL = Server.Url("/trickle?size=400000&chunk=4096&delay=20");
    ASSERT_TRUE(http.Read());
    ASSERT_TRUE(WaitServing([&] { return !Progress.empty(); }, 10s));
    // Busy: refused, nothing changes.
    EXPECT_FALSE(http.Read());
    EXPECT_FALSE(http.ReadRange(10, 20));
    EXPECT_TRUE(http.Busy());

    // Soft abort: OnAborted and nothing else; the file is deleted as asked.
    http.Abort(true, false);
    ASSERT_TRUE(WaitIdle(http));
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnAborted"});
    EXPECT_FALSE(fs::exists(Temp / "slow.bin"));
    EXPECT_LT(Progress.size(), 90u);

    // Reusable at once.
    Reset();
    Fetch(http, Server.Url("/body?size=100"));
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 100"});

    // Hard abort during a stall: OnAborted before Abort returns, the file kept.
    Reset();
    http.URL = Server.Url("/stall?send=5000");
    ASSERT_TRUE(http.Read());
    ASSERT_TRUE(WaitServing([&] { return !Progress.empty(); }, 10s));
    http.Abort(false, true);
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnAborted"});
    EXPECT_FALSE(http.Busy());
    EXPECT_FALSE(http.IsRunning());
    EXPECT_TRUE(fs::exists(Temp / "slow.bin"));
    Fetch(http, Server.Url("/body?size=10"));
    // Nothing of the aborted transfer comes late: by the time a call posted now has run,
    // whatever was handed to the main thread before it has run too.
    bool served = false;
    PostToMainThread([&] { served = true; });
    ASSERT_TRUE(WaitServing([&] { return served; }, 10s));
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnAborted", "OnDone 10"}));

    // Destroying a component in the middle of a transfer raises nothing.
    Reset();
    {
        TWinHTTP doomed;
        Hook(doomed);
        doomed.URL = Server.Url("/stall?send=5000");
        ASSERT_TRUE(doomed.Read());
        ASSERT_TRUE(WaitServing([&] { return !Progress.empty(); }, 10s));
    }
    EXPECT_TRUE(Outcome().empty());
}

TEST_F(WinHTTPTest, WaitingReadAndItsTimeout) {
    TWinHTTP http;
    Hook(http);
    http.URL = Server.Url("/body?size=1000");
    EXPECT_TRUE(http.Read(true));
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 1000"});
    EXPECT_FALSE(http.Busy());

    Reset();
    http.WaitTimeout = 200;
    http.OnWaitTimeoutExpired = [&](TCustomWinHTTP*, bool& terminateThread) {
        MainEvent("OnWaitTimeoutExpired");
        EXPECT_TRUE(terminateThread);
    };
    http.URL = Server.Url("/stall?send=10");
    EXPECT_FALSE(http.Read(true));
    EXPECT_FALSE(http.Busy());
    // The stopped transfer reports nothing more: not by the time a call posted now has run.
    bool served = false;
    PostToMainThread([&] { served = true; });
    ASSERT_TRUE(WaitServing([&] { return served; }, 10s));
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnWaitTimeoutExpired"});
}

TEST_F(WinHTTPTest, HandlerThatThrowsInTheFinishStillReleasesTheComponent) {
    TWinHTTP http;
    Hook(http);
    http.OnDone = [this](TCustomWinHTTP*, const std::string&, int64_t size, TStream*) {
        MainEvent("OnDone " + std::to_string(size));
        throw std::runtime_error("handler failed");
    };
    Fetch(http, Server.Url("/body?size=10"));
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnDone 10", "OnAnyError"}));
    EXPECT_FALSE(http.Busy());

    // The next transfer is accepted and runs normally.
    Reset();
    Hook(http);
    Fetch(http, Server.Url("/body?size=20"));
    EXPECT_EQ(Outcome(), std::vector<std::string>{"OnDone 20"});

    // Same for a file output and a failing error handler: the file goes, Busy is cleared.
    Reset();
    http.OutputFileName = (Temp / "err.bin").string();
    http.OnConnLost = [this](TCustomWinHTTP*, const std::string&, int64_t, int64_t, TStream*) {
        MainEvent("OnConnLost");
        throw std::runtime_error("handler failed");
    };
    Fetch(http, Server.Url("/cut?size=10000&send=3000"));
    EXPECT_EQ(Outcome(), (std::vector<std::string>{"OnConnLost", "OnAnyError"}));
    EXPECT_FALSE(http.Busy());
    EXPECT_EQ(fs::file_size(Temp / "err.bin"), 3000u);
}

// The steps of a transfer as libcurl's callbacks and header lines move them. A script holds
// the callbacks by name ("resolve", "connect", "prepare"), the worker's own moves ("request",
// "connection", "resume", "restart", "done", "failed") and header lines; the end of an
// answer's headers is handed on as the worker does, with whether that answer named a Location.
TEST(TransferStepsTest, CallbacksAndHeaderLinesMoveTheSteps) {
    using S = TTransferState;
    struct TRow {
        const char* Name;
        bool FollowsRedirects;
        std::vector<std::string> Script;
        S State;
        std::vector<int> Statuses; // reported on the way
        std::string Lines;         // per header line: Status line, Field, End, Ignored
        int Answer;
        bool Rechecking;
    };
    const std::string end = "\r\n";
    // clang-format off
    const std::vector<TRow> rows = {
        {"plain answer", true,
         {"resolve", "connect", "prepare", "HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n", end},
         S::ReceivingBody, {10, 20, 30, 40, 41}, "SFE", 200, false},
        {"a proxy's tunnel answer comes before the request", true,
         {"resolve", "connect", "HTTP/1.1 200 Connection established\r\n", end, "prepare",
          "HTTP/1.1 404 Not Found\r\n", end},
         S::ReceivingBody, {10, 20, 42, 30, 40, 41}, "IISE", 404, false},
        {"an interim answer waits for the next", true,
         {"prepare", "HTTP/1.1 100 Continue\r\n", end, "Stray: line\r\n", "HTTP/1.1 201 OK\r\n",
          end},
         S::ReceivingBody, {30, 40, 120, 40, 41}, "SEISE", 201, false},
        {"a followed redirect", true,
         {"prepare", "HTTP/1.1 302 Found\r\n", "Location: /next\r\n", end},
         S::Redirecting, {30, 40, 41}, "SFE", 302, false},
        {"and its target's answer", true,
         {"prepare", "HTTP/1.1 301 Moved\r\n", "location: /next\r\n", end, "connect", "prepare",
          "HTTP/1.1 200 OK\r\n", end},
         S::ReceivingBody, {30, 40, 41, 20, 30, 40, 41}, "SFESE", 200, false},
        {"a proxy's tunnel to a redirect's target is not the answer", true,
         {"prepare", "HTTP/1.1 302 Found\r\n", "Location: https://other.test/\r\n", end,
          "connect", "HTTP/1.1 200 Connection established\r\n", end, "prepare",
          "HTTP/1.1 200 OK\r\n", end},
         S::ReceivingBody, {30, 40, 41, 20, 42, 30, 40, 41}, "SFEIISE", 200, false},
        {"redirects off: a redirect is the answer", false,
         {"prepare", "HTTP/1.1 302 Found\r\n", "Location: /next\r\n", end},
         S::ReceivingBody, {30, 40, 41}, "SFE", 302, false},
        {"a 3xx without Location is the answer", true,
         {"prepare", "HTTP/1.1 304 Same\r\n", end},
         S::ReceivingBody, {30, 40, 41}, "SE", 304, false},
        {"trailers after the body", true,
         {"prepare", "HTTP/2 206 \r\n", "\n", "X-Checksum: 1\r\n", end},
         S::ReceivingBody, {30, 40, 41}, "SEII", 206, false},
        {"a refused range asks again from byte 0", true,
         {"prepare", "HTTP/1.1 416 Range Not Satisfiable\r\n", end, "resume"},
         S::Resuming, {30, 40, 41}, "SE", 416, true},
        {"the re-check's own answer", true,
         {"prepare", "HTTP/1.1 416 No\r\n", end, "resume", "request", "prepare",
          "HTTP/1.1 200 OK\r\n", end},
         S::ReceivingBody, {30, 40, 41, 30, 40, 41}, "SESE", 200, true},
        {"a new connection ends the re-check", true,
         {"prepare", "HTTP/1.1 416 No\r\n", end, "resume", "restart", "connection", "request"},
         S::Starting, {30, 40, 41}, "SE", 0, false},
        {"a mismatch starts anew", true,
         {"prepare", "HTTP/1.1 206 OK\r\n", end, "restart"},
         S::Restarting, {30, 40, 41}, "SE", 206, false},
        {"done", true,
         {"prepare", "HTTP/1.1 200 OK\r\n", end, "done"},
         S::Done, {30, 40, 41}, "SE", 200, false},
        {"failed without an answer", true,
         {"resolve", "failed"},
         S::Failed, {10}, "", 0, false},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TTransferSteps steps;
        std::vector<int> statuses;
        std::string lines;
        bool location = false;
        auto note = [&](int status) {
            if (status)
                statuses.push_back(status);
        };
        for (const auto& item : row.Script) {
            if (item == "resolve")
                note(steps.Resolve());
            else if (item == "connect")
                note(steps.Connect());
            else if (item == "prepare")
                note(steps.Prepare());
            else if (item == "request")
                steps.BeginRequest();
            else if (item == "connection")
                steps.BeginConnection();
            else if (item == "resume")
                steps.Resume();
            else if (item == "restart")
                steps.Restart();
            else if (item == "done" || item == "failed")
                steps.End(item == "done");
            else {
                const THeaderLine line = steps.TakeHeaderLine(item);
                note(line.Status);
                lines += "ISFE"[int(line.Kind)];
                if (line.Kind == THeaderLineKind::StatusLine)
                    location = false;
                if (line.Kind == THeaderLineKind::Field)
                    location = location || item.rfind("Location:", 0) == 0 ||
                               item.rfind("location:", 0) == 0;
                if (line.Kind == THeaderLineKind::End)
                    note(steps.EndHeaders(row.FollowsRedirects, location));
            }
        }
        EXPECT_EQ(int(steps.State()), int(row.State));
        EXPECT_EQ(statuses, row.Statuses);
        EXPECT_EQ(lines, row.Lines);
        EXPECT_EQ(steps.AnswerStatus(), row.Answer);
        EXPECT_EQ(steps.Rechecking(), row.Rechecking);
        EXPECT_EQ(steps.TakesBody(), row.State == S::ReceivingBody);
    }
}

} // namespace
