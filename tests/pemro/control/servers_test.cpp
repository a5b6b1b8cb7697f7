// The control interface's TCP servers and the request runner behind all three servers, on loopback
// sockets against the fake terminal: the framed and the line protocol, one request at a time across the
// servers, start failures, and stopping while requests are in progress.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pemro/control/framing.h"
#include "pemro/control/serverio.h"
#include "support/controlfixture.h"
#include "support/diagsockets.h"

namespace {

using namespace servertest;
using pemro::control::ControlServers;
using pemro::control::FinalSignal;
using pemro::control::PlanFramedRequest;
using pemro::control::ReplyKind;
using pemro::control::RequestPlan;
using pemro::control::RequestRunner;
using pemro::control::WaitKind;
using testsupport::ClientSocket;
using testsupport::ConnectTcp;
using testsupport::Eventually;
using testsupport::FakeControlHost;
using testsupport::FramedRequest;
using testsupport::LineRequest;

using Calls = std::vector<std::string>;

// A plan that clears the views, sets the error count to 7, writes `text` to the edit and runs it, with a
// wait of 2 s; its reply is the main view.
RequestPlan ClearingPlan(const std::string& text, WaitKind wait)
{
    RequestPlan plan;
    plan.reply = ReplyKind::MainView;
    plan.clearViews = true;
    plan.sequenceErrors = 7;
    plan.editText = text;
    plan.runText = text;
    plan.wait = wait;
    plan.waitFor = 2000ms;
    return plan;
}

// The runner alone: the plan's steps in order, its waits, its reply and Cancel.
TEST(RequestRunner, RunsThePlanStepsInOrder)
{
    FakeControlHost host;
    platform::ManualClock clock;
    RequestRunner runner(host, &clock);
    host.SetView("old\r\n");

    RequestPlan plan = ClearingPlan("VH##GET_SEQ_ERRORS", WaitKind::Fixed);
    const auto before = clock.Now();
    EXPECT_EQ(runner.Execute(plan), "VH##GET_SEQ_ERRORS\r\nVH##GET_SEQ_ERRORS done\r\nOK\r\n");
    // The fixed wait runs its whole time even though the final result came at once.
    EXPECT_EQ(clock.Now() - before, 2000ms);
    EXPECT_EQ(host.Calls(), (Calls{"ClearViews", "SequenceErrors:7", "Edit:VH##GET_SEQ_ERRORS",
                                   "Run:VH##GET_SEQ_ERRORS", "MainView"}));
    // A fixed wait counts from the run's beginning.
    EXPECT_EQ(host.RunsUntilBegun(), std::vector<bool>{true});
}

// A host that takes the steps before a run together with the run, as the terminal does.
class OneHandOverHost : public FakeControlHost {
public:
    void PrepareAndRun(const pemro::control::RunPreparation& steps, const std::string& text,
                       std::shared_ptr<FinalSignal> done, bool untilBegun) override
    {
        Log("Steps:" + std::string(steps.clearViews ? "clear " : "") +
            (steps.sequenceErrors ? std::to_string(*steps.sequenceErrors) + " " : std::string()) +
            steps.editText);
        Run(text, std::move(done), untilBegun);
    }
};

// A request that runs something hands its steps over with the run, in one call; one that only reads the
// view takes them one by one.
TEST(RequestRunner, TheStepsBeforeARunGoWithIt)
{
    OneHandOverHost host;
    platform::ManualClock clock;
    RequestRunner runner(host, &clock);
    host.SetView("old\r\n");
    RequestPlan plan = ClearingPlan("AT+CSQ", WaitKind::FinalResult);
    EXPECT_EQ(runner.Execute(plan), "old\r\nAT+CSQ\r\nAT+CSQ done\r\nOK\r\n");
    EXPECT_EQ(host.Calls(), (Calls{"Log:Steps:clear 7 AT+CSQ", "Run:AT+CSQ", "MainView"}));

    host.ForgetCalls();
    plan.runText.clear();
    plan.editText = "VH##GET_MAIN_W";
    plan.wait = WaitKind::None;
    EXPECT_EQ(runner.Execute(plan), "");
    EXPECT_EQ(host.Calls(), (Calls{"ClearViews", "SequenceErrors:7", "Edit:VH##GET_MAIN_W", "MainView"}));
}

TEST(RequestRunner, RepliesByKind)
{
    const std::string view = "  \r\nAT+X\r\nabcdef\r\n";
    const struct {
        const char* name;
        ReplyKind reply;
        std::size_t tail;
        std::optional<std::string> expected;
    } cases[] = {
        {"ok", ReplyKind::Ok, 0, "OK"},
        {"none", ReplyKind::None, 0, std::nullopt},
        {"main view", ReplyKind::MainView, 0, view},
        {"tail", ReplyKind::ViewTail, 3, "def"},
        {"tail longer than the view", ReplyKind::ViewTail, 100, "AT+X\r\nabcdef"},
        {"file requests are not the runner's", ReplyKind::StoreFile, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeControlHost host;
        platform::ManualClock clock;
        RequestRunner runner(host, &clock);
        host.SetView(view);
        RequestPlan plan;
        plan.reply = c.reply;
        plan.tailLength = c.tail;
        EXPECT_EQ(runner.Execute(plan), c.expected);
        if (c.reply != ReplyKind::MainView && c.reply != ReplyKind::ViewTail) {
            EXPECT_EQ(host.Calls(), Calls{});
        }
    }
}

TEST(RequestRunner, AFinalResultWaitEndsWithTheResultOrItsTimeout)
{
    FakeControlHost host;
    host.SetMode(FakeControlHost::Mode::Hold);
    platform::ManualClock clock(platform::ManualClock::TimePoint{}, false);
    RequestRunner runner(host, &clock);
    RequestPlan plan;
    plan.reply = ReplyKind::MainView;
    plan.runText = "AT";
    plan.wait = WaitKind::FinalResult;
    plan.waitFor = 300000ms;
    plan.timeoutReply = "ERROR: Timeout";

    auto answered = std::async(std::launch::async, [&] { return runner.Execute(plan); });
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1 && clock.Sleepers() == 1; }));
    clock.Advance(299999ms);
    host.Finish();
    EXPECT_EQ(answered.get(), "AT\r\nAT done\r\nOK\r\n");

    auto timedOut = std::async(std::launch::async, [&] { return runner.Execute(plan); });
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1 && clock.Sleepers() == 1; }));
    clock.Advance(300000ms);
    EXPECT_EQ(timedOut.get(), "ERROR: Timeout");
    plan.timeoutReply.reset();
    auto silent = std::async(std::launch::async, [&] { return runner.Execute(plan); });
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    clock.Advance(300000ms);
    EXPECT_EQ(silent.get(), std::nullopt);
    // Nothing to do before the final result: the runs are handed over without waiting for them to begin.
    EXPECT_EQ(host.RunsUntilBegun(), std::vector<bool>(3, false));
}

// The reply of a final-result wait is the view its final result came with: what the view gets later (a
// URC after the OK) is not in it, and the view is not asked for again. A fixed wait reads the view at its
// end.
TEST(RequestRunner, AFinalResultRepliesWithTheViewItCameWith)
{
    FakeControlHost host;
    platform::ManualClock clock(platform::ManualClock::TimePoint{}, false);
    RequestRunner runner(host, &clock);
    host.onRun = [&](const std::string& text, std::shared_ptr<FinalSignal> done) {
        host.AppendView(text + "\r\nOK\r\n");
        const std::string atTheResult = host.View();
        done->Set([atTheResult] { return atTheResult; });
        host.AppendView("+URC\r\n");
    };
    EXPECT_EQ(runner.Execute(PlanFramedRequest("AT", true)), "AT\r\nOK\r\n");
    EXPECT_EQ(host.CallsOf("MainView"), std::vector<std::string>{});

    RequestPlan fixed = PlanFramedRequest("VH##WOK", true);
    auto answered = std::async(std::launch::async, [&] { return runner.Execute(fixed); });
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    clock.Advance(fixed.waitFor);
    EXPECT_EQ(answered.get(), "AT\r\nOK\r\n+URC\r\nVH##WOK\r\nOK\r\n+URC\r\n");
}

TEST(RequestRunner, CancelEndsTheWaitAndRefusesLaterRequests)
{
    for (const WaitKind wait : {WaitKind::Fixed, WaitKind::FinalResult}) {
        FakeControlHost host;
        host.SetMode(FakeControlHost::Mode::Hold);
        platform::ManualClock clock(platform::ManualClock::TimePoint{}, false);
        RequestRunner runner(host, &clock);
        RequestPlan plan;
        plan.reply = ReplyKind::MainView;
        plan.runText = "AT";
        plan.wait = wait;
        plan.waitFor = 300000ms;
        auto pending = std::async(std::launch::async, [&] { return runner.Execute(plan); });
        ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
        runner.Cancel();
        EXPECT_EQ(pending.get(), std::nullopt);
        host.ForgetCalls();
        EXPECT_EQ(runner.Execute(plan), std::nullopt);
        EXPECT_EQ(host.Calls(), Calls{});
    }
}

// In real time: a waiter asleep on the signal is released by Set (with the view) and by Cancel, one that
// comes later finds it at once, and a wait that nothing ends runs out; the first view given stays.
TEST(FinalSignal, RealTimeWaitsEndBySetCancelOrTime)
{
    enum class End { Set, Cancel, Nothing };
    const struct {
        const char* name;
        End end;
        bool asleepFirst;
        bool result;
    } cases[] = {
        {"set while asleep", End::Set, true, true},
        {"set before the wait", End::Set, false, true},
        {"cancelled while asleep", End::Cancel, true, false},
        {"cancelled before the wait", End::Cancel, false, false},
        {"nothing ends it", End::Nothing, false, false},
    };
    platform::SteadyClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FinalSignal signal;
        std::atomic<long> tid{0};
        const auto wait = c.end == End::Nothing ? 50ms : 60000ms;
        auto waited = std::async(std::launch::async, [&] {
            tid = testsupport::ThreadId();
            return signal.Wait(clock, wait);
        });
        if (c.asleepFirst) {
            ASSERT_TRUE(Eventually([&] { return tid.load() != 0; }));
            ASSERT_TRUE(testsupport::ThreadBlocked(tid.load()));
        }
        if (c.end == End::Set) {
            signal.Set([] { return std::string("view"); });
            signal.Set([] { return std::string("later"); });
        } else if (c.end == End::Cancel) {
            signal.Cancel();
        }
        EXPECT_EQ(waited.get(), c.result);
        // A wait after the end finds it at once.
        EXPECT_EQ(signal.Wait(clock, wait), c.result);
        const FinalSignal::ViewText view = signal.TakeView();
        EXPECT_EQ(view ? view() : std::string(), c.end == End::Set ? "view" : "");
    }
}

// The head goes out from the thread that sets the signal while the waiter sleeps in its receive; only the
// client's answer ends that wait.
TEST(EarlyReply, TheSetterSendsTheHeadAndTheClientsAnswerEndsTheWait)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const ClientSocket server(pair[0]);
    const ClientSocket client(pair[1]);
    ASSERT_TRUE(pemro::control::detail::SetReceiveTimeout(server.Fd(), 60000ms));
    platform::SteadyClock clock;
    auto early = std::make_shared<pemro::control::EarlyReply>(server.Fd(), 60000ms);
    FinalSignal done;
    done.SendHeadThrough(early);
    ASSERT_EQ(done.HeadWanted(), pemro::control::kReplyChunk);
    std::atomic<long> tid{0};
    auto waited = std::async(std::launch::async, [&] {
        tid = testsupport::ThreadId();
        return early->Await(done, clock, 300000ms);
    });
    ASSERT_TRUE(Eventually([&] { return tid.load() != 0; }));
    ASSERT_TRUE(testsupport::ThreadBlocked(tid.load()));

    const std::string view(5000, 'v');
    done.Set([view] { return view; }, pemro::control::ViewHead{view.size(), view.substr(0, 4096)});
    EXPECT_EQ(client.Read(4 + 4096), pemro::control::LengthPrefix(5000) + view.substr(0, 4096));
    EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(client.Send("OK"));
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(early->Sent(), 4u + 4096u);
    EXPECT_EQ(early->Answer(), "OK");
    EXPECT_EQ(done.TakeView()(), view);
    // The server thread has the socket back: a later head is not sent.
    early->Send(pemro::control::ViewHead{3, "abc"});
    EXPECT_TRUE(client.NothingPending());
}

using FramedServer = ServerTest;

TEST_F(FramedServer, RunsACommandAndRepliesWithTheView)
{
    StartAll();
    host.SetView("earlier\r\n");
    EXPECT_EQ(FramedRequest(framed, "  AT+CSQ\r\n"), "earlier\r\nAT+CSQ\r\nAT+CSQ done\r\nOK\r\n");
    EXPECT_EQ(host.Calls(), (Calls{"Connected", "Edit:AT+CSQ", "Run:AT+CSQ", "MainView"}));

    // An echo request replies with as much of the view's end as its text is long: the view is
    // "...hello\r\nhello done\r\nOK\r\n", trimmed and cut to five characters.
    host.ForgetCalls();
    EXPECT_EQ(FramedRequest(framed, "VHXX##hello"), "e\r\nOK");
    EXPECT_EQ(host.CallsOf("Run:"), Calls{"hello"});
}

TEST_F(FramedServer, ASequenceWithoutAModuleReportsTheErrorCount)
{
    StartAll();
    host.SetConnected(false);
    host.SetView("old");
    EXPECT_EQ(FramedRequest(framed, "VH##RUN_SE5Root"),
              "VH##GET_SEQ_ERRORS\r\nVH##GET_SEQ_ERRORS done\r\nOK\r\n");
    EXPECT_EQ(host.Calls(), (Calls{"Connected", "ClearViews", "SequenceErrors:1073741824",
                                   "Edit:VH##GET_SEQ_ERRORS", "Run:VH##GET_SEQ_ERRORS", "MainView"}));
}

TEST_F(FramedServer, ALongReplyGoesInAcknowledgedChunks)
{
    StartAll();
    std::string view;
    for (int i = 0; view.size() < 10000; ++i)
        view += static_cast<char>('a' + i % 26);
    host.SetView(view);
    const ClientSocket client = ConnectTcp(framed);
    ASSERT_TRUE(client.Send("VH##GET_MAIN_W"));
    EXPECT_EQ(client.Read(4), std::string("\x00\x00\x27\x10", 4));
    std::string got;
    for (const std::size_t chunk : {4096u, 4096u, 1808u}) {
        const std::string part = client.Read(chunk);
        EXPECT_EQ(part.size(), chunk);
        got += part;
        // The next chunk waits for the acknowledgement.
        EXPECT_TRUE(client.NothingPending());
        ASSERT_TRUE(client.Send("OK"));
    }
    EXPECT_EQ(got, view);
    EXPECT_TRUE(client.Ended());
}

// A client that reads a chunk and never acknowledges it is let go without the rest: after its time, and at
// once when the program ends, however long its time would be.
TEST_F(FramedServer, AClientThatNeverAcknowledgesIsLetGo)
{
    for (const bool programEnds : {false, true}) {
        SCOPED_TRACE(programEnds ? "the program ends" : "its time runs out");
        options.clientTimeout = programEnds ? std::chrono::milliseconds(std::chrono::hours(1)) : 300ms;
        StartAll();
        host.SetView(std::string(5000, 'v'));
        const ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send("VH##GET_MAIN_W"));
        EXPECT_EQ(client.Read(4 + 4096).size(), 4u + 4096u);
        if (programEnds) {
            auto shutdown = std::async(std::launch::async, [&] { servers.Shutdown(); });
            ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready);
        }
        EXPECT_TRUE(client.Ended());
        // The program's end refuses every later request, so it comes last.
        servers.Stop();
    }
}

TEST_F(FramedServer, AnythingButOkEndsTheReplyAfterTheChunk)
{
    StartAll();
    host.SetView(std::string(5000, 'v'));
    const struct {
        std::string ack;
        bool goesOn;
    } cases[] = {
        {"OK", true}, {std::string("OK\0\0", 4), true}, {"OK\r\n", false}, {"ok", false}, {"NO", false},
        {"", false}, // the client ends its sending side
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ack));
        const ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send("VH##GET_MAIN_W"));
        EXPECT_EQ(client.Read(4 + 4096).size(), 4u + 4096u);
        if (c.ack.empty())
            client.EndSending();
        else
            ASSERT_TRUE(client.Send(c.ack));
        if (c.goesOn) {
            EXPECT_EQ(client.Read(904).size(), 904u);
            ASSERT_TRUE(client.Send("OK"));
        }
        EXPECT_TRUE(client.Ended());
    }
    // An empty reply is the length alone.
    host.SetView("");
    const ClientSocket client = ConnectTcp(framed);
    ASSERT_TRUE(client.Send("VH##GET_MAIN_W"));
    EXPECT_EQ(client.ReadToEnd(), std::string(4, '\0'));
}

TEST_F(FramedServer, NoFinalResultClosesWithoutAReply)
{
    StartAll();
    // Auto-advancing time: the 300000 ms pass at once.
    host.SetMode(FakeControlHost::Mode::Hold);
    const ClientSocket client = ConnectTcp(framed);
    ASSERT_TRUE(client.Send("AT+COPS=?"));
    EXPECT_EQ(client.ReadToEnd(), "");
    EXPECT_EQ(host.CallsOf("Run:"), Calls{"AT+COPS=?"});
}

// Real time, and a terminal that gives the view's head with its final results and holds its runs.
class RealTimeFramedServer : public ServerTest {
protected:
    RealTimeFramedServer()
    {
        // The process's own: it outlives the servers.
        options.clock = &platform::DefaultClock();
        host.giveHeads = true;
        host.SetMode(FakeControlHost::Mode::Hold);
    }
};

// In real time the terminal's thread sends the reply's length and first chunk itself, and the server thread
// waits for the client's answer to it. The client reads the same bytes as ever, however long the view and
// whatever it says or ends before its reply.
TEST_F(RealTimeFramedServer, TheTerminalStartsTheReplyItself)
{
    StartAll();
    const struct {
        const char* name;
        std::size_t viewSize; // before the run's lines
        std::string before;   // what the client says before its reply comes
        bool endsFirst;       // the client ends its sending side before its reply comes
        bool goesOn;          // the chunks after the first come
    } cases[] = {
        {"one chunk", 100, "", false, true},
        {"three chunks", 10000, "", false, true},
        {"an acknowledgement before the reply", 5000, "OK", false, true},
        {"anything else before the reply", 5000, "NO", false, false},
        {"the client's end before the reply", 5000, "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.SetView(std::string(c.viewSize, 'v'));
        const ClientSocket client = ConnectTcp(framed);
        ASSERT_TRUE(client.Send("AT+CSQ"));
        ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
        if (!c.before.empty()) {
            ASSERT_TRUE(client.Send(c.before));
        }
        if (c.endsFirst)
            client.EndSending();
        host.Finish();
        const std::string view = host.View();
        EXPECT_EQ(pemro::control::ReadLengthPrefix(client.Read(4)), view.size());
        std::string got;
        for (std::size_t at = 0; at < view.size(); at += pemro::control::kReplyChunk) {
            const std::size_t chunk = std::min(pemro::control::kReplyChunk, view.size() - at);
            if (at > 0 && !c.goesOn)
                break;
            got += client.Read(chunk);
            ASSERT_EQ(got.size(), at + chunk);
            if (at == 0 && !c.before.empty())
                continue;
            if (!c.endsFirst) {
                ASSERT_TRUE(client.Send("OK"));
            }
        }
        EXPECT_EQ(got, c.goesOn ? view : view.substr(0, pemro::control::kReplyChunk));
        EXPECT_TRUE(client.Ended());
    }

    // An empty reply is its length alone, and the connection ends.
    host.onRun = [&](const std::string&, std::shared_ptr<FinalSignal> done) {
        host.SetView("");
        host.Signal(*done);
    };
    const ClientSocket client = ConnectTcp(framed);
    ASSERT_TRUE(client.Send("AT+CSQ"));
    EXPECT_EQ(client.ReadToEnd(), std::string(4, '\0'));
    host.onRun = nullptr;

    // The program's end ends a request still waiting for its final result.
    const ClientSocket waiting = ConnectTcp(framed);
    ASSERT_TRUE(waiting.Send("AT+COPS=?"));
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
    auto shutdown = std::async(std::launch::async, [&] { servers.Shutdown(); });
    ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.ReadToEnd(), "");
}

// The request's turn ends when the terminal sends its reply, not when the client has answered it: a client
// that has its reply may ask again at once, even after a file transfer.
TEST_F(RealTimeFramedServer, AClientWithItsReplyMayAskAgainAtOnce)
{
    StartAll();
    const ClientSocket transfer = ConnectTcp(framed);
    ASSERT_TRUE(transfer.Send("VH##UPLOAD_FILE C:\\temp\\a.bin,/data"));
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
    host.Finish();
    const std::string view = host.View();
    EXPECT_EQ(transfer.Read(4 + view.size()).substr(4), view);

    // Not yet acknowledged.
    const ClientSocket next = ConnectTcp(framed);
    ASSERT_TRUE(next.Send("AT+CSQ"));
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; })) << testing::PrintToString(host.Calls());
    host.Finish();
    const std::string nextView = host.View();
    EXPECT_EQ(next.Read(4 + nextView.size()).substr(4), nextView);
    ASSERT_TRUE(next.Send("OK"));
    EXPECT_TRUE(next.Ended());
    ASSERT_TRUE(transfer.Send("OK"));
    EXPECT_TRUE(transfer.Ended());
}

using LineServer = ServerTest;

TEST_F(LineServer, RepliesUnframedAndCloses)
{
    const int port = FreePortPair();
    options.tcpPort = std::to_string(port) + "x";
    StartAll();
    // Always the framed port + 100.
    EXPECT_EQ(framed, port);
    EXPECT_EQ(line, port + 100);

    EXPECT_EQ(LineRequest(line, "AT+CSQ\r\n"), "AT+CSQ\r\nAT+CSQ done\r\nOK\r\n");
    // Not rewritten on this server: forwarded as it is after its fixed wait.
    EXPECT_EQ(host.CallsOf("Run:"), Calls{"AT+CSQ"});
    host.SetView("");
    EXPECT_EQ(LineRequest(line, "VH##RUN_SE5Root"), "VH##RUN_SE5Root\r\nVH##RUN_SE5Root done\r\nOK\r\n");

    host.SetMode(FakeControlHost::Mode::Hold);
    EXPECT_EQ(LineRequest(line, "AT+COPS=?"), "ERROR: Timeout");
}

TEST_F(LineServer, ARequestWithNothingInItRunsNothing)
{
    StartAll();
    for (const std::string& request : {std::string(""), std::string(" \r\n"), std::string("\0AT", 3)}) {
        SCOPED_TRACE(testing::PrintToString(request));
        const ClientSocket client = ConnectTcp(line);
        if (!request.empty()) {
            ASSERT_TRUE(client.Send(request));
        }
        client.EndSending();
        EXPECT_EQ(client.ReadToEnd(), "");
    }
    EXPECT_EQ(host.CallsOf("Run:"), Calls{});
}

using AllServers = ServerTest;

// Requests that arrive together on the three servers each run their own text and get their own reply:
// one runs, waits and reads the view before the next begins.
TEST_F(AllServers, ConcurrentRequestsRunOneAtATime)
{
    StartAll();
    for (int round = 0; round < 20; ++round) {
        const std::string a = "AT+A" + std::to_string(round);
        const std::string b = "AT+B" + std::to_string(round);
        const std::string c = "AT+C" + std::to_string(round);
        auto viaFramed = std::async(std::launch::async, [&] { return FramedRequest(framed, a); });
        auto viaLine = std::async(std::launch::async, [&] { return LineRequest(line, b); });
        auto viaPipe = std::async(std::launch::async, [&] { return testsupport::PipeRequest(pipe, c); });
        for (auto [reply, text] : {std::pair{viaFramed.get(), a}, {viaLine.get(), b}, {viaPipe.get(), c}}) {
            ASSERT_TRUE(reply);
            EXPECT_TRUE(reply->ends_with(text + "\r\n" + text + " done\r\nOK\r\n")) << *reply;
        }
    }
    // Each run's view was read before the next run began.
    const Calls calls = host.Calls();
    std::string previous;
    for (const std::string& call : calls) {
        if (call.starts_with("Run:") || call == "MainView") {
            EXPECT_NE(call.substr(0, 4), previous.substr(0, 4)) << "two runs or two reads in a row";
            previous = call;
        }
    }
}

TEST_F(AllServers, ASecondRequestWaitsForTheFirstsFinalResult)
{
    clock.SetAutoAdvance(false);
    host.SetMode(FakeControlHost::Mode::Hold);
    StartAll();
    auto first = std::async(std::launch::async, [&] { return FramedRequest(framed, "AT+FIRST"); });
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
    auto second = std::async(std::launch::async, [&] { return LineRequest(line, "AT+SECOND"); });
    host.Finish();
    EXPECT_EQ(first.get(), "AT+FIRST\r\nAT+FIRST done\r\nOK\r\n");
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
    host.Finish();
    EXPECT_EQ(second.get(), "AT+FIRST\r\nAT+FIRST done\r\nOK\r\nAT+SECOND\r\nAT+SECOND done\r\nOK\r\n");
    EXPECT_EQ(host.CallsOf("Run:"), (Calls{"AT+FIRST", "AT+SECOND"}));
}

TEST_F(AllServers, APortInUseStopsTheServers)
{
    const int port = FreePortPair();
    {
        const auto taken = pemro::control::OpenTcpListener("127.0.0.1", static_cast<std::uint16_t>(port));
        ASSERT_EQ(taken.error, "");
        options.tcpPort = std::to_string(port);
        servers.Start(options);
        // Stopped once the others listen, so that their ports are free again after Stop.
        ASSERT_TRUE(
            Eventually([&] { return host.CallsOf("RequestStop").size() == 1 && servers.LinePort() != 0; }));
        EXPECT_EQ(host.CallsOf("Message:"),
                  Calls{"Port " + std::to_string(port) + " already in use, please choose another one."});
        EXPECT_EQ(host.CallsOf("FramedEnded").size(), 1u);
        servers.Stop();
    }

    // The line server's port taken: its message names that port, it serves nothing, the others go on.
    host.ForgetCalls();
    const auto taken = pemro::control::OpenTcpListener("127.0.0.1", static_cast<std::uint16_t>(port + 100));
    ASSERT_EQ(taken.error, "");
    servers.Start(options);
    ASSERT_TRUE(
        Eventually([&] { return host.CallsOf("Message:").size() == 1 && servers.FramedPort() == port; }));
    EXPECT_EQ(host.CallsOf("Message:"),
              Calls{"Port " + std::to_string(port + 100) + " already in use, please choose another one."});
    EXPECT_EQ(servers.LinePort(), 0);
    EXPECT_EQ(FramedRequest(port, "AT"), "AT\r\nAT done\r\nOK\r\n");
    EXPECT_EQ(host.CallsOf("RequestStop").size(), 0u);
    servers.Shutdown();
    EXPECT_EQ(host.CallsOf("FramedEnded").size(), 1u);
}

// An address the servers cannot listen on is refused with the reason, in the box and in the log, and the
// servers stop.
TEST_F(AllServers, AnAddressThatCannotBeUsedSaysWhy)
{
    const struct {
        std::string address;
        std::string reason;
    } cases[] = {
        {"localhost", "Not an IP address: localhost"},
        {"192.0.2.1", std::string("Cannot listen on port 0: ") + std::strerror(EADDRNOTAVAIL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        host.ForgetCalls();
        options.listenAddress = c.address;
        servers.Start(options);
        ASSERT_TRUE(Eventually(
            [&] { return host.CallsOf("Message:").size() == 2 && host.CallsOf("RequestStop").size() == 1; }));
        const std::string message = "Error creating socket: " + c.reason;
        EXPECT_EQ(host.CallsOf("Message:"), (Calls{message, message}));
        std::vector<std::string> logged = host.CallsOf("Log:");
        std::sort(logged.begin(), logged.end());
        EXPECT_EQ(logged, (Calls{"The length-prefixed TCP server does not start: " + message,
                                 "The line-based TCP server does not start: " + message}));
        servers.Stop();
    }
}

// A client that connects to the loopback address 127.0.0.2: served only by a server that listens on
// every address.
bool ReachableOnAnotherLoopbackAddress(int port)
{
    ClientSocket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(0x7f000002);
    return ::connect(client.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

TEST_F(AllServers, AnEmptyAddressIsTheLoopbackAddress)
{
    const struct {
        std::string address;
        bool everyAddress;
    } cases[] = {{"", false}, {"127.0.0.1", false}, {"0.0.0.0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        options.listenAddress = c.address;
        StartAll();
        EXPECT_EQ(ReachableOnAnotherLoopbackAddress(framed), c.everyAddress);
        EXPECT_EQ(ReachableOnAnotherLoopbackAddress(line), c.everyAddress);
        EXPECT_EQ(FramedRequest(framed, "AT"), "AT\r\nAT done\r\nOK\r\n");
        EXPECT_EQ(host.CallsOf("Message:"), Calls{});
        servers.Stop();
        ASSERT_TRUE(Eventually([&] { return !testsupport::TcpListening(framed); }));
        host.SetView("");
    }
}

// PING and the view reads run nothing, so they are answered while a request waits for the module;
// requests that run go one at a time.
TEST_F(AllServers, RequestsThatRunNothingDoNotWaitTheirTurn)
{
    clock.SetAutoAdvance(false);
    host.SetMode(FakeControlHost::Mode::Hold);
    StartAll();
    host.SetView("view\r\n");
    auto first = std::async(std::launch::async, [&] { return FramedRequest(framed, "AT+FIRST"); });
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
    auto second = std::async(std::launch::async, [&] { return LineRequest(line, "AT+SECOND"); });
    auto third = std::async(std::launch::async, [&] { return testsupport::PipeRequest(pipe, "AT+THIRD"); });

    // Nothing finishes the run meanwhile.
    EXPECT_EQ(testsupport::PipeRequest(pipe, "PING"), "OK");
    EXPECT_EQ(testsupport::PipeRequest(pipe, "VH##GET_MAIN_W"), "view\r\nAT+FIRST\r\n");
    EXPECT_EQ(FramedRequest(framed, "VH##GET_MAIN_W"), "view\r\nAT+FIRST\r\n");
    EXPECT_EQ(host.CallsOf("Run:"), Calls{"AT+FIRST"});

    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
        host.Finish();
    }
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
    EXPECT_TRUE(third.get().has_value());
    const Calls runs = host.CallsOf("Run:");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], "AT+FIRST");
}

// A transfer keeps the module for minutes: requests that would run something meanwhile, waiting already or
// coming later, are told so at once on every server; PING and view reads are answered as ever. A module
// command finds the module held by somebody else (a call) refused the same way, and nothing runs.
TEST_F(AllServers, WhileATransferRunsOtherRequestsAreToldTheModuleIsBusy)
{
    clock.SetAutoAdvance(false);
    host.SetMode(FakeControlHost::Mode::Hold);
    StartAll();
    const std::string busy = "ERROR: The module is busy with a file transfer: try again when it has finished";
    auto waiting = std::async(std::launch::async, [&] { return FramedRequest(framed, "AT+BEFORE"); });
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
    auto upload =
        std::async(std::launch::async, [&] { return FramedRequest(framed, "VH##UPLOAD_FILE f.bin,/mod"); });
    host.Finish();
    EXPECT_TRUE(waiting.get().has_value());
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));

    EXPECT_EQ(FramedRequest(framed, "AT+CSQ"), busy);
    EXPECT_EQ(LineRequest(line, "VH##WOK AT"), busy);
    EXPECT_EQ(testsupport::PipeRequest(pipe, "AT+CSQ"), busy);
    EXPECT_EQ(testsupport::PipeRequest(pipe, "PING"), "OK");
    EXPECT_TRUE(FramedRequest(framed, "VH##GET_MAIN_W").has_value());
    host.Finish();
    EXPECT_TRUE(upload.get().has_value());

    host.SetHeldBy("a voice call");
    host.ForgetCalls();
    EXPECT_EQ(LineRequest(line, "AT+CSQ"),
              "ERROR: The module is busy with a voice call: try again when it has finished");
    EXPECT_EQ(host.CallsOf("Run:"), Calls{});
    host.SetHeldBy("");
    auto after = std::async(std::launch::async, [&] { return LineRequest(line, "AT+CSQ"); });
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
    host.Finish();
    EXPECT_EQ(host.CallsOf("Run:"), Calls{"AT+CSQ"});
    EXPECT_TRUE(after.get().has_value());
}

// Clients that connect and send nothing, or trickle, keep nobody else waiting: each is served on its own,
// and the one that trickles an upload is dropped once it falls behind however often it sends a byte.
TEST_F(AllServers, ASlowClientHoldsUpNobody)
{
    options.clientTimeout = std::chrono::hours(1);
    StartAll();
    std::vector<ClientSocket> idle;
    for (int i = 0; i < 7; ++i) {
        idle.push_back(ConnectTcp(framed));
        idle.push_back(ConnectTcp(line));
        idle.push_back(testsupport::ConnectPipe(pipe));
        ASSERT_TRUE(idle.back().IsOpen());
    }
    EXPECT_EQ(testsupport::PipeRequest(pipe, "PING"), "OK");
    host.SetView("");
    EXPECT_EQ(FramedRequest(framed, "AT+A"), "AT+A\r\nAT+A done\r\nOK\r\n");
    host.SetView("");
    EXPECT_EQ(LineRequest(line, "AT+B"), "AT+B\r\nAT+B done\r\nOK\r\n");
    host.SetView("");
    EXPECT_EQ(testsupport::PipeRequest(pipe, "AT+C"), "AT+C\r\nAT+C done\r\nOK\r\n");
}

TEST_F(AllServers, AnUploadThatTricklesIsDropped)
{
    // A second for the whole of it, and a megabyte a second beyond that; the client sends a byte every
    // 100 ms, so no single wait runs out.
    options.clientTimeout = std::chrono::seconds(1);
    options.minTransferRate = 1 << 20;
    StartAll();
    const ClientSocket trickle = ConnectTcp(framed);
    ASSERT_TRUE(trickle.Send(std::string("SEND_FILE:big:67108864\0", 24)));
    int sent = 0;
    for (; sent < 300 && !trickle.Ended(100ms); ++sent)
        (void)trickle.Send("x");
    EXPECT_LT(sent, 300) << "never dropped";
    ASSERT_TRUE(Eventually([&] { return host.CallsOf("Note:").size() == 1; }));
    const std::string note = host.CallsOf("Note:")[0];
    EXPECT_TRUE(note.starts_with("SEND_FILE of big ended after ")) << note;
    EXPECT_FALSE(std::filesystem::exists(options.transferFolder / "big"));
}

// A server that serves as many clients as it may turns the next away with a message in its own protocol
// and says so in the log; once a client has gone, the next is served again.
TEST_F(AllServers, AFullServerTurnsClientsAway)
{
    options.clientTimeout = std::chrono::hours(1);
    options.maxClients = 2;
    StartAll();
    const std::string busy = "ERROR: Busy, 2 clients are being served; try again later";
    const struct {
        const char* name;
        std::function<ClientSocket()> connect;
        std::function<std::optional<std::string>(const ClientSocket&)> read;
        std::function<std::optional<std::string>()> request;
    } cases[] = {
        {"length-prefixed", [&] { return ConnectTcp(framed); }, testsupport::ReadFramedReply,
         [&] { return FramedRequest(framed, "AT"); }},
        {"line-based", [&] { return ConnectTcp(line); },
         [](const ClientSocket& client) { return std::optional(client.ReadToEnd()); },
         [&] { return LineRequest(line, "AT"); }},
        {"local socket", [&] { return testsupport::ConnectPipe(pipe); },
         [](const ClientSocket& client) { return client.ReadMessage(); },
         [&] { return testsupport::PipeRequest(pipe, "AT"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.ForgetCalls();
        std::vector<ClientSocket> silent;
        silent.push_back(c.connect());
        silent.push_back(c.connect());
        const ClientSocket turnedAway = c.connect();
        EXPECT_EQ(c.read(turnedAway), busy);
        ASSERT_TRUE(Eventually([&] { return host.CallsOf("Log:").size() == 1; }));
        EXPECT_TRUE(host.CallsOf("Log:")[0].ends_with(" turned a client away: 2 clients are being served"))
            << host.CallsOf("Log:")[0];
        silent.clear();
        EXPECT_TRUE(Eventually([&] {
            host.SetView("");
            return c.request() == "AT\r\nAT done\r\nOK\r\n";
        }));
        EXPECT_EQ(host.CallsOf("Run:"), Calls{"AT"});
    }
}

// Requests longer than one receive takes are refused with a reply that says so; nothing of them runs.
TEST_F(AllServers, ARequestThatDoesNotFitRunsNothing)
{
    StartAll();
    const std::string huge = "AT+" + std::string(10000, 'Z');
    const std::string refusal = "ERROR: Request longer than 4095 bytes; nothing was run";
    EXPECT_EQ(FramedRequest(framed, huge), refusal);
    EXPECT_EQ(LineRequest(line, huge), refusal);
    // One that just fits runs.
    const std::string fits = "AT+" + std::string(4092, 'Z');
    EXPECT_TRUE(FramedRequest(framed, fits).has_value());
    EXPECT_EQ(host.CallsOf("Run:"), Calls{fits});
    const Calls logged = host.CallsOf("Log:");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "The length-prefixed TCP server on port " + std::to_string(framed) +
                             " refused a request longer than 4095 bytes; nothing was run");
    EXPECT_EQ(logged[1], "The line-based TCP server on port " + std::to_string(line) +
                             " refused a request longer than 4095 bytes; nothing was run");
}

// A loopback client whose socket is another user's gets nothing from either TCP server: no view, no file,
// nothing stored; the log names the first of a burst (the rest are counted). The owner's clients are served
// as before.
TEST_F(AllServers, ATcpClientOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    StartAll();
    std::filesystem::create_directories(options.transferFolder);
    testsupport::WriteFile(options.transferFolder / "secret", "the owner's");
    host.SetView("+CGSN: 490154203237518\r\n");
    const std::string plant = std::string("SEND_FILE:planted:3\0abc", 23);
    const struct {
        int port;
        std::string request;
    } cases[] = {
        {framed, "VH##GET_MAIN_W"}, {framed, "GET_FILE:secret"}, {framed, plant},
        {framed, "AT+CGSN"},        {line, "AT+CGSN"},           {line, "VH##GET_MAIN_W"},
    };
    std::set<int> logged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        host.ForgetCalls();
        EXPECT_STREQ(testsupport::ForeignName(
                         testsupport::AsAnotherUser([&] { return testsupport::TryTcp(c.port, c.request); })),
                     testsupport::ForeignName(testsupport::Foreign::NoReply));
        const Calls calls = host.Calls();
        if (!logged.insert(c.port).second) {
            EXPECT_TRUE(calls.empty()) << testing::PrintToString(calls);
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << testing::PrintToString(calls);
        const std::string server = c.port == framed ? "length-prefixed" : "line-based";
        EXPECT_TRUE(calls[0].starts_with("Log:The " + server + " TCP server on port " +
                                         std::to_string(c.port) +
                                         " refused the connection of uid 65534 from 127.0.0.1 port "))
            << calls[0];
        EXPECT_TRUE(calls[0].ends_with(" (not this program's user)")) << calls[0];
    }
    EXPECT_FALSE(std::filesystem::exists(options.transferFolder / "planted"));
    EXPECT_EQ(FramedRequest(framed, "VH##GET_MAIN_W"), "+CGSN: 490154203237518\r\n");
    const ClientSocket owner = ConnectTcp(framed);
    ASSERT_TRUE(owner.Send("GET_FILE:secret"));
    EXPECT_EQ(owner.ReadToEnd(), "FOUND:11" + std::string(1, '\0') + "the owner's");
}

// A TCP server looks up its clients' owners through one diagnostics socket of its own, kept from one client
// to the next and closed with the server.
TEST_F(AllServers, ClientsAreCheckedThroughOneDiagnosticsSocket)
{
    const std::set<unsigned long> before = testsupport::DiagnosticsSockets();
    StartAll();
    std::set<unsigned long> used;
    for (int client = 0; client < 2; ++client) {
        SCOPED_TRACE(client);
        host.SetView("");
        EXPECT_EQ(FramedRequest(framed, "AT+CSQ"), "AT+CSQ\r\nAT+CSQ done\r\nOK\r\n");
        std::set<unsigned long> now = testsupport::DiagnosticsSockets();
        for (const unsigned long inode : before)
            now.erase(inode);
        EXPECT_EQ(now.size(), 1u);
        used.merge(now);
    }
    EXPECT_EQ(used.size(), 1u);
    servers.Shutdown();
    EXPECT_EQ(testsupport::DiagnosticsSockets(), before);
}

TEST_F(AllServers, StopEndsTheServersAndTheirListeners)
{
    const int descriptors = OpenDescriptors();
    StartAll();
    servers.Stop();
    ASSERT_TRUE(Eventually([&] { return host.CallsOf("FramedEnded").size() == 1; }));
    EXPECT_EQ(servers.FramedPort(), 0);
    EXPECT_FALSE(ConnectTcp(framed).IsOpen());
    EXPECT_FALSE(ConnectTcp(line).IsOpen());
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(pipe); }));
    servers.Shutdown();
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Every thread a server keeps for its next clients ends when the servers stop, those that wait for a
// client included, and the servers' threads are all gone after the shutdown.
TEST_F(AllServers, StopEndsEveryThreadWaitingForAClient)
{
    const int before = Threads();
    StartAll();
    // Clients served at once: each server keeps a thread per client, and each goes back to wait for the
    // next once its client has gone.
    {
        std::vector<ClientSocket> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(ConnectTcp(framed));
            clients.push_back(ConnectTcp(line));
            clients.push_back(testsupport::ConnectPipe(pipe));
        }
        ASSERT_TRUE(Eventually([&] { return Threads() >= before + 3 * 5; })) << Threads() - before;
    }
    EXPECT_EQ(testsupport::PipeRequest(pipe, "PING"), "OK");
    servers.Stop();
    ASSERT_TRUE(Eventually([&] { return host.CallsOf("FramedEnded").size() == 1; }));
    auto shutdown = std::async(std::launch::async, [&] { servers.Shutdown(); });
    ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready);
    shutdown.get();
    EXPECT_TRUE(Eventually([&] { return Threads() == before; })) << Threads() - before;
}

// Stop lets the request in progress finish; a new start listens on the same ports meanwhile, and its
// requests wait their turn.
TEST_F(AllServers, StartAfterStopWhileARequestIsStillRunning)
{
    options.tcpPort = std::to_string(FreePortPair());
    clock.SetAutoAdvance(false);
    host.SetMode(FakeControlHost::Mode::Hold);
    StartAll();
    auto old = std::async(std::launch::async, [&] { return FramedRequest(framed, "AT+OLD"); });
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
    servers.Stop();
    StartAll();
    EXPECT_EQ(host.CallsOf("Message:"), Calls{});
    EXPECT_EQ(host.CallsOf("PipeFailed"), Calls{});
    auto fresh = std::async(std::launch::async, [&] { return FramedRequest(framed, "AT+NEW"); });
    host.Finish();
    EXPECT_EQ(old.get(), "AT+OLD\r\nAT+OLD done\r\nOK\r\n");
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1; }));
    host.Finish();
    EXPECT_EQ(fresh.get(), "AT+OLD\r\nAT+OLD done\r\nOK\r\nAT+NEW\r\nAT+NEW done\r\nOK\r\n");
    // The new servers still serve after the old one has finished.
    EXPECT_EQ(testsupport::PipeRequest(pipe, "PING"), "OK");
    // Once every thread has ended, only the latest start's end was reported: the old server that ended
    // late never said the servers had stopped while the new ones ran.
    servers.Shutdown();
    EXPECT_EQ(host.CallsOf("FramedEnded").size(), 1U);
}

TEST_F(AllServers, ShutdownEndsARequestWaitingForItsFinalResult)
{
    clock.SetAutoAdvance(false);
    host.SetMode(FakeControlHost::Mode::Hold);
    StartAll();
    const ClientSocket client = ConnectTcp(framed);
    ASSERT_TRUE(client.Send("AT+COPS=?"));
    ASSERT_TRUE(Eventually([&] { return host.HeldRuns() == 1 && clock.Sleepers() == 1; }));
    // Its turn would come after the first.
    const ClientSocket waiting = ConnectTcp(line);
    ASSERT_TRUE(waiting.Send("AT+CSQ"));
    // Returns although nothing advances the clock and nobody finishes the run.
    servers.Shutdown();
    EXPECT_EQ(client.ReadToEnd(), "");
    EXPECT_EQ(waiting.ReadToEnd(), "");
    EXPECT_EQ(host.CallsOf("Run:"), Calls{"AT+COPS=?"});
}

} // namespace
