// Programming over a fake bootloader.
#include "run/programming.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/fake_serial.h"

using namespace serial;
using namespace run;

namespace {

std::shared_ptr<const Records> recordsOf(Records records)
{
    return std::make_shared<const Records>(std::move(records));
}

// Programming asks the system for nothing but the device's settling pause and,
// in the recovery step, the clock.
class PauseClock : public Clock {
public:
    explicit PauseClock(
        std::function<void(int)> onPause = [](int) {},
        std::function<std::int64_t()> clock = [] { return std::int64_t{0}; })
        : onPause_(onPause), clock_(clock)
    {
    }
    std::int64_t nowMs() override { return clock_(); }
    void pause(int ms) override { onPause_(ms); }

private:
    std::function<void(int)> onPause_;
    std::function<std::int64_t()> clock_;
};

// What a run says, kept.
class SaidSink : public RunSink {
public:
    std::string said;
    void text(const std::string& text) override { said += text; }
};

TEST(Programming, SendsTheRecordsReadBeforeOnACleanLink)
{
    struct Case {
        const char* name;
        std::deque<std::string> waiting;  // on the link when programming starts
    } cases[] = {
        {"nothing waiting", {}},
        // An earlier run's record cut short, answered after that run ended.
        {"a late failure code", {"tre 02\r\n"}},
        {"several late replies", {"tre 02\r\n", "tro\r\n", "tre 01\r\n"}},
    };
    for (const Case& c : cases) {
        // A bootloader that accepts everything: each write is answered "tro\r\n".
        support::FakeSerialLog log;
        auto bootloader = std::make_unique<support::FakeSerialBackend>(log);
        bootloader->answerToWrites = "tro\r\n";
        bootloader->replies = c.waiting;
        SaidSink sink;
        UpdateRun run(sink, std::move(bootloader));
        std::vector<int> waits;
        PauseClock clock([&waits](int ms) { waits.push_back(ms); });
        ASSERT_TRUE(run.port.open());
        run.records = recordsOf({std::string("\xE0\x00", 2), "\xD1", "\xD2"});

        programDevice(run, clock);
        const std::string& out = sink.said;

        EXPECT_EQ(out, "erasing.\n\nwriting.\n..\nflash complete!!!\n") << c.name;
        EXPECT_EQ(log.written, std::string("\xE0\x00\xD1\xD2tbx\n", 8)) << c.name;
        // The device is given its second to settle, through the run's clock.
        EXPECT_EQ(waits, std::vector<int>{1000}) << c.name;
    }
}

TEST(Programming, ShowsAForgedReplyOnTheMessagesLine)
{
    support::FakeSerialLog log;
    auto bootloader = std::make_unique<support::FakeSerialBackend>(log);
    bootloader->answerToWrites = "\x1b[2Jx\r\nflash complete!!!\r\n";
    SaidSink sink;
    UpdateRun run(sink, std::move(bootloader));
    PauseClock clock;
    ASSERT_TRUE(run.port.open());
    run.records = recordsOf({"\xE0"});

    programDevice(run, clock);
    const std::string& out = sink.said;

    EXPECT_EQ(out,
              "erasing.\n"
              "invalid erase response [\\x1B[2Jx\\r\\nflash complete!!!\\r\\n]\n");
}

// A bootloader that answers each write with the next of its answers; "hang up"
// unplugs it instead.
class ScriptedBootloader : public support::FakeSerialBackend {
public:
    ScriptedBootloader(support::FakeSerialLog& log, std::deque<std::string> answers)
        : FakeSerialBackend(log), answers_(std::move(answers))
    {
    }
    bool writeBytes(const std::uint8_t* bytes, std::uint32_t count) override
    {
        FakeSerialBackend::writeBytes(bytes, count);
        if (!answers_.empty()) {
            std::string answer = answers_.front();
            answers_.pop_front();
            hungUp_ = hungUp_ || answer == "hang up";
            if (!hungUp_) {
                replies.push_back(answer);
            }
        }
        return true;
    }
    ReadResult readAvailable(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& got) override
    {
        if (hungUp_) {
            got = 0;
            return ReadResult::kHungUp;
        }
        return FakeSerialBackend::readAvailable(buffer, size, got);
    }

private:
    std::deque<std::string> answers_;
    bool hungUp_ = false;
};

// What a run reports besides its text: phases and accepted records.
class ProgressSink : public RunSink {
public:
    std::string said;
    std::vector<RunPhase> phases;
    std::vector<std::size_t> written;
    void text(const std::string& text) override { said += text; }
    void phase(RunPhase phase) override { phases.push_back(phase); }
    void recordsAccepted(std::size_t n, std::size_t total) override
    {
        EXPECT_EQ(total, 2u);
        written.push_back(n);
    }
};

// How a run ended, as the caller gets it: through the run's sink, not standard output.
TEST(Programming, ReportsHowTheRunEnded)
{
    using P = RunPhase;
    const struct {
        const char* name;
        std::deque<std::string> answers;  // to the erase and each record
        RunEnd end;
        std::string message;
        long code;
        bool hungUp;
        std::vector<std::size_t> written;
        std::vector<RunPhase> phases;
    } cases[] = {
        {"completed",
         {"tro\r\n", "tro\r\n", "tro\r\n"},
         RunEnd::kCompleted,
         "",
         -1,
         false,
         {0, 1, 2},
         {P::kErasing, P::kWriting, P::kFinished}},
        {"erase refused",
         {"tre 1F\r\n"},
         RunEnd::kFailed,
         "erase failed with code 31",
         31,
         false,
         {},
         {P::kErasing}},
        {"second record refused",
         {"tro\r\n", "tro\r\n", "tre 02\r\n"},
         RunEnd::kFailed,
         "flash failed with code 2",
         2,
         false,
         {0, 1},
         {P::kErasing, P::kWriting}},
        {"a reply that is no status",
         {"tro\r\n", "zz"},
         RunEnd::kFailed,
         "invalid flash response [zz]",
         -1,
         false,
         {0},
         {P::kErasing, P::kWriting}},
        {"unplugged at the second record",
         {"tro\r\n", "tro\r\n", "hang up"},
         RunEnd::kFailed,
         "invalid flash response []",
         -1,
         true,
         {0, 1},
         {P::kErasing, P::kWriting}},
    };
    for (const auto& c : cases) {
        support::FakeSerialLog log;
        ProgressSink sink;
        UpdateRun run(sink, std::make_unique<ScriptedBootloader>(log, c.answers));
        PauseClock clock;
        ASSERT_TRUE(run.port.open());
        run.records = recordsOf({std::string("\xE0\x00", 2), "\xD1", "\xD2"});

        testing::internal::CaptureStdout();
        programDevice(run, clock);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;

        EXPECT_EQ(run.result.end, c.end) << c.name;
        EXPECT_EQ(run.result.message, c.message) << c.name;
        EXPECT_EQ(run.result.failureCode, c.code) << c.name;
        EXPECT_EQ(run.result.hungUp, c.hungUp) << c.name;
        EXPECT_EQ(run.result.recordsWritten, c.written.empty() ? 0 : c.written.back()) << c.name;
        EXPECT_EQ(sink.written, c.written) << c.name;
        EXPECT_EQ(sink.phases, c.phases) << c.name;
        if (!c.message.empty()) {
            EXPECT_NE(sink.said.find(c.message + "\n"), std::string::npos) << c.name;
        }
    }
}

// A bootloader on a simulated clock (the port's pauses and the run's waits). It
// may still be busy with an erase an earlier run sent before it was cut short,
// and owe that run replies; it answers each command once it is free.
class Bootloader : public support::FakeSerialBackend {
public:
    explicit Bootloader(support::FakeSerialLog& log) : FakeSerialBackend(log), log_(log) {}

    int busyUntilMs = 0;
    std::deque<std::pair<int, std::string>> owed;  // replies by the time they are sent
    bool answersIdentification = true;
    // Identifications taken in by a record the earlier run left unfinished: the
    // device gives that record up as a framing failure.
    int identificationsTakenIn = 0;
    int waitedMs = 0;
    // From then on the port has hung up: the device was unplugged.
    int hangsUpAtMs = INT_MAX;
    // The first identifications are lost on the way.
    int identificationsLost = 0;
    // Not a bootloader at all: a line that sends 40 bytes every 50 ms.
    bool chatters = false;

    serial::ReadResult readAvailable(std::uint8_t* buffer, std::uint32_t size,
                                     std::uint32_t& got) override
    {
        if (nowMs() >= hangsUpAtMs) {
            got = 0;
            return serial::ReadResult::kHungUp;
        }
        while (!owed.empty() && owed.front().first <= nowMs()) {
            replies.push_back(owed.front().second);
            owed.pop_front();
        }
        if (chatters && nowMs() >= chatteredAtMs_ + 50) {
            chatteredAtMs_ = nowMs();
            replies.push_back(std::string(40, 'x'));
        }
        return FakeSerialBackend::readAvailable(buffer, size, got);
    }

    bool writeBytes(const std::uint8_t* bytes, std::uint32_t count) override
    {
        if (nowMs() >= hangsUpAtMs) {
            return false;
        }
        FakeSerialBackend::writeBytes(bytes, count);
        std::string command(reinterpret_cast<const char*>(bytes), count);
        int start = std::max(nowMs(), busyUntilMs);
        if (command == "tbi\n" && identificationsLost > 0) {
            --identificationsLost;
        } else if (command == "tbi\n" && identificationsTakenIn > 0) {
            --identificationsTakenIn;
            owed.emplace_back(start + 100, "tre 02\r\n");
        } else if (command == "tbi\n") {
            if (answersIdentification) {
                owed.emplace_back(start, "Voltwing 2.0 bootloader\r\n");
            }
        } else if (command[0] == '\xE0') {
            busyUntilMs = start + kEraseMs;
            owed.emplace_back(busyUntilMs, "tro\r\n");
        } else if (command != "tbx\n") {
            owed.emplace_back(start, "tro\r\n");
        }
        return true;
    }

    static constexpr int kEraseMs = 2500;

    int nowMs() const { return log_.pausedMs + waitedMs; }

private:
    support::FakeSerialLog& log_;
    int chatteredAtMs_ = -50;
};

// A case of the recovery step: what the run must print (a pattern) and write
// after its identifications, and, named by its builder, how the bootloader
// differs from one that is idle, owes nothing and answers at once.
struct SettleCase {
    SettleCase(const char* caseName, std::string pattern, std::string sent)
        : name(caseName), out(std::move(pattern)), written(std::move(sent))
    {
    }

    const char* name;
    std::string out;      // a pattern
    std::string written;  // after the identifications
    int busyUntilMs = 0;
    std::deque<std::pair<int, std::string>> owed;
    bool answers = true;
    int takenIn = 0;
    bool settle = true;
    int hangsUpAtMs = INT_MAX;
    int lost = 0;
    bool chatters = false;
    bool identified = true;
    int askedMin = 1;  // identifications sent
    int askedMax = 1;

    // Still busy with an earlier run's erase until then.
    SettleCase& busyUntil(int ms)
    {
        busyUntilMs = ms;
        return *this;
    }
    // Replies owed to the earlier run, by the time they are sent.
    SettleCase& owing(std::deque<std::pair<int, std::string>> replies)
    {
        owed = std::move(replies);
        return *this;
    }
    SettleCase& neverAnswering()
    {
        answers = false;
        return *this;
    }
    // Identifications taken in as the bytes of an unfinished record.
    SettleCase& identificationsTakenIn(int count)
    {
        takenIn = count;
        return *this;
    }
    // Programmed without the recovery step first.
    SettleCase& notSettled()
    {
        settle = false;
        return *this;
    }
    SettleCase& hangingUpAt(int ms)
    {
        hangsUpAtMs = ms;
        return *this;
    }
    SettleCase& identificationsLost(int count)
    {
        lost = count;
        return *this;
    }
    // Never quiet for the idle time.
    SettleCase& chattering()
    {
        chatters = true;
        return *this;
    }
    // The recovery step finds no bootloader.
    SettleCase& unidentified()
    {
        identified = false;
        return *this;
    }
    SettleCase& asked(int atLeast, int atMost)
    {
        askedMin = atLeast;
        askedMax = atMost;
        return *this;
    }
};

TEST(SettleEarlierRun, TheEraseReplyIsThisRunsOwn)
{
    const std::string quiet = "erasing\\.\n\\.*\nwriting\\.\n\\.\\.\nflash complete!!!\n";
    const std::string waitShown = "waiting for the bootloader to finish an earlier command\\.\n";
    const std::string waited = waitShown + "\\.+\n" + quiet;
    const std::string records = std::string("\xE0\x00\xD1\xD2tbx\n", 8);
    const SettleCase cases[] = {
        SettleCase("nothing owed", quiet, records),
        SettleCase("an earlier run's record answered late", quiet, records)
            .owing({{0, "tre 02\r\n"}}),
        // Asked again every half second while it erases.
        SettleCase("an earlier run's erase still running", waited, records)
            .busyUntil(2200)
            .owing({{2200, "tro\r\n"}})
            .asked(4, 6),
        // Without the wait the late erase reply is taken for this run's own, and
        // the first record meets a device still erasing.
        SettleCase("an earlier run's erase, not waited for",
                   "erasing\\.\n\\.*\nwriting\\.\ninvalid flash response \\[\\]\n",
                   std::string("\xE0\x00\xD1", 3))
            .busyUntil(2200)
            .owing({{2200, "tro\r\n"}})
            .notSettled()
            .asked(0, 0),
        SettleCase("the identification taken in by an unfinished record", quiet, records)
            .identificationsTakenIn(1)
            .asked(2, 2),
        // Asked again after half a second of quiet: answered before the wait is shown.
        SettleCase("the first identification lost", quiet, records)
            .identificationsLost(1)
            .asked(2, 2),
        // As long as an erase may take, asking every half second; then no bootloader.
        SettleCase("a bootloader that never answers", waitShown + "\\.{490}\n", "")
            .neverAnswering()
            .unidentified()
            .asked(99, 101),
        // Never quiet for the idle time: bounded all the same, asked after each read.
        SettleCase("a line that never stops and never answers", waitShown + "\\.{90,100}\n", "")
            .neverAnswering()
            .chattering()
            .unidentified()
            .asked(90, 105),
        // Unplugged: a port that has hung up ends each wait at once, with the
        // message of an erase that got no reply.
        SettleCase("unplugged during the erase",
                   "erasing\\.\n\\.{2}invalid erase response \\[\\]\n", std::string("\xE0\x00", 2))
            .hangingUpAt(1350),
        // Unplugged before it answered: no bootloader to program.
        SettleCase("unplugged while an earlier run's erase runs", waitShown + "\\.{5}\n", "")
            .busyUntil(2200)
            .owing({{2200, "tro\r\n"}})
            .hangingUpAt(1550)
            .unidentified()
            .asked(3, 4),
    };
    for (const SettleCase& c : cases) {
        support::FakeSerialLog log;
        auto owned = std::make_unique<Bootloader>(log);
        Bootloader* bootloader = owned.get();
        bootloader->busyUntilMs = c.busyUntilMs;
        bootloader->owed = c.owed;
        bootloader->answersIdentification = c.answers;
        bootloader->identificationsTakenIn = c.takenIn;
        bootloader->hangsUpAtMs = c.hangsUpAtMs;
        bootloader->identificationsLost = c.lost;
        bootloader->chatters = c.chatters;
        SaidSink sink;
        UpdateRun run(sink, std::move(owned));
        PauseClock clock([bootloader](int ms) { bootloader->waitedMs += ms; },
                         [bootloader] { return static_cast<std::int64_t>(bootloader->nowMs()); });
        ASSERT_TRUE(run.port.open());
        run.records = recordsOf({std::string("\xE0\x00", 2), "\xD1", "\xD2"});

        const bool identified = !c.settle || settleEarlierRun(run, clock);
        const int settledAtMs = bootloader->nowMs();
        if (identified) {
            programDevice(run, clock);
        }
        const std::string& out = sink.said;

        EXPECT_TRUE(std::regex_match(out, std::regex(c.out))) << c.name << ":\n" << out;
        EXPECT_EQ(identified, c.identified) << c.name;
        int asked = 0;
        std::string written = log.written;
        while (written.compare(0, 4, "tbi\n") == 0) {
            written.erase(0, 4);
            ++asked;
        }
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_GE(asked, c.askedMin) << c.name;
        EXPECT_LE(asked, c.askedMax) << c.name;
        // Whatever the port sends, the erase's patience and no more.
        EXPECT_LE(settledAtMs, 50100 + 500) << c.name;
    }
}

}  // namespace
