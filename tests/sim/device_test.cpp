// The simulated device on its own: bytes in at given times, its actions out,
// with no pseudo-terminal and no clock. Faults come from the command line's
// names, so the name table is tested with what the faults do.
#include "sim/device.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/options.h"
#include "sim/record.h"

using namespace sim;

namespace {

using std::chrono::milliseconds;

// Plays a script of timed input to a simulated Device and compares what it does, line by line,
// with an expected transcript. A Case holds options, sends and expectations; check() hands it to
// drive(), which builds a Device from the parsed options and moves time forward by hand. The
// actions returned by start(), receive() and advance() become text stamped with the simulated
// milliseconds. Times in the expectations are therefore exact, and an action that comes early,
// late or twice fails the comparison.
struct Send {
    int atMs;
    std::string bytes;
};

// What is left of a run once its Device is gone: the transcript in order, and the flash and
// finished state as they stood when drive() stopped.
struct Run {
    std::vector<std::string> seen;  // "<ms> <action>"
    std::vector<std::uint8_t> flash;
    bool finished = false;
};

SimOptions parse(std::vector<std::string> args)
{
    // The program name goes in before the pointers are taken, since inserting into the vector
    // moves its strings and would leave pointers to them dangling.
    args.insert(args.begin(), "voltwing-sim");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        // The pointers lead into the strings of args, a by-value parameter, so they hold for the
        // whole parse.
        argv.push_back(&arg[0]);
    }
    SimOptions options;
    std::string error;
    EXPECT_TRUE(parseSimOptions(static_cast<int>(argv.size()), argv.data(), options, error))
        << error;
    return options;
}

// Plugs the device in at 0 ms and gives it the sends, advancing it at each send
// and whenever it has something due, up to untilMs. The transcript notes kept
// are the faults and the input it could not use.
Run drive(const std::vector<std::string>& args, const std::vector<Send>& sends, int untilMs = 5000)
{
    Device device(parse(args));
    // Time zero is the moment of plugging in; sends and transcript stamps count from it.
    const SimTime t0{};
    Run run;
    // Turns actions into transcript lines stamped with the time of the call that returned them.
    // Notes of other kinds are dropped, so a case need not list them.
    auto keep = [&](const DeviceActions& actions, SimTime at) {
        std::string ms = std::to_string(std::chrono::duration_cast<milliseconds>(at - t0).count());
        for (const DeviceAction& action : actions) {
            switch (action.kind) {
            case DeviceAction::Kind::kSend:
                run.seen.push_back(ms + " tx " + quote(action.text, 100));
                break;
            case DeviceAction::Kind::kNote:
                // rfind() with position 0 can match only at the start, so this tests for a prefix.
                if (action.text.rfind("fault ", 0) == 0 || action.text.rfind("rx bad", 0) == 0 ||
                    action.text.rfind("rx incomplete", 0) == 0 ||
                    action.text.rfind("rx ignored", 0) == 0) {
                    run.seen.push_back(ms + " " + action.text);
                }
                break;
            case DeviceAction::Kind::kUnplug: run.seen.push_back(ms + " unplug"); break;
            case DeviceAction::Kind::kPlug:
                run.seen.push_back(ms + " plug " + modeName(action.mode));
                break;
            case DeviceAction::Kind::kFinish: run.seen.push_back(ms + " finish"); break;
            }
        }
    };
    keep(device.start(), t0);
    std::size_t next = 0;
    // The limit on turns ends the loop even if the device keeps reporting something due at a time
    // that never moves on.
    for (int turns = 0; turns < 10000; ++turns) {
        SimTime at = device.due();
        // A send goes in when its time is no later than the device's next due time, so on a tie
        // the bytes are received before advance() runs. In the update cases a record sent at 300
        // ms meets the erase reply due at 300 ms this way. The sends must be listed in rising
        // order of time, as only the next one is looked at.
        bool sending = next < sends.size() && t0 + milliseconds(sends[next].atMs) <= at;
        if (sending) {
            at = t0 + milliseconds(sends[next].atMs);
        }
        // Checked after choosing between send and due time, so neither a send nor an event past
        // the limit is carried out.
        if (at > t0 + milliseconds(untilMs)) {
            break;
        }
        if (sending) {
            keep(device.receive(sends[next++].bytes, at), at);
        }
        // Runs after a send too, at the same time, so that work due at once is done before the
        // next turn asks for due().
        keep(device.advance(at), at);
    }
    run.flash = device.flash();
    run.finished = device.finished();
    return run;
}

std::string record(std::uint8_t type, std::uint32_t address, const std::string& payload = "")
{
    // Goes through encodeRecord(), so the tests build records with the simulator's own encoder and
    // spell out only what they damage on purpose.
    Record record;
    record.type = type;
    record.address = address;
    record.payload.assign(payload.begin(), payload.end());
    std::vector<std::uint8_t> bytes = encodeRecord(record);
    return std::string(bytes.begin(), bytes.end());
}

std::string erase(std::uint32_t address = 0)
{
    return record(kRecordErase, address);
}

std::string data(std::uint32_t address, const std::string& payload)
{
    return record(kRecordData, address, payload);
}

// One script with its expected outcome. The transcript must match in full, so an extra line fails
// as well as a missing one.
struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<Send> sends;
    std::vector<std::string> seen;
    std::string flashStart = "";  // the first bytes of the flash afterwards, when given
    bool finished = false;
};

void check(const Case& c)
{
    SCOPED_TRACE(c.what);
    Run run = drive(c.args, c.sends);
    EXPECT_EQ(run.seen, c.seen);
    EXPECT_EQ(run.finished, c.finished);
    if (!c.flashStart.empty()) {
        // The range needs a flash at least as long as the expected text. The longest here is 16 +
        // 3 + 8 = 27 bytes, against 4096 set by kBoot.
        EXPECT_EQ(std::string(run.flash.begin(), run.flash.begin() + c.flashStart.size()),
                  c.flashStart);
    }
}

// The backslashes are doubled because quote() shows control bytes as escapes: the transcript holds
// the characters \r\n, not the bytes. The raw strings in the cases do the same.
const std::string kBanner = "Voltwing 2.0 main firmware\\r\\n";
// The times expected from the bootloader follow from these values: an erase sent at 20 is answered
// at 320, a record sent at 400 at 405, and a device unplugged at 310 is back at 410.
const std::vector<std::string> kBoot = {"--start",     "boot", "--erase-ms",   "300",
                                        "--record-ms", "5",    "--flash-size", "4096",
                                        "--reenum-ms", "100"};

// The bootloader's options, and more.
std::vector<std::string> boot(const std::vector<std::string>& more)
{
    // Works on a copy, so one case's options do not reach the next. The additions come last, after
    // the shared ones.
    std::vector<std::string> args = kBoot;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Device, MainFirmware)
{
    // Has no line feed, so the error must come from the length alone. It is answered at 0 ms,
    // without the wait that an unfinished line gets.
    const std::string longLine(300, 'x');
    // An unfinished line is dropped after 100 ms: "at" sent at 30 is reported at 130, and the
    // "atx" at 200 is then read as a command of its own. These cases leave the time for coming
    // back at its default, hence 200 to 1700. In never-boot no plug follows, although the run goes
    // on to 5000 ms.
    const Case cases[] = {
        {"commands, a line given up, the restart",
         {"--version", "2.01.0007"},
         {{0, "\r\n"}, {10, "ati\n"}, {20, "tbi\r\n"}, {30, "at"}, {200, "atx\n"}},
         {"0 plug main", R"(0 tx "OK\r\n")",
          "10 tx \"" + kBanner + R"(main code version : 2.01.0007\r\n")", R"(20 tx "ERROR\r\n")",
          R"(130 rx incomplete 2 bytes "at")", "200 unplug", "1700 plug boot"}},
        {"a line too long",
         {},
         {{0, longLine}},
         {"0 plug main", "0 rx bad 300 bytes \"" + longLine.substr(0, 64) + "...\"",
          R"(0 tx "ERROR\r\n")"}},
        {"ati-short cuts the version to 9 characters",
         {"--version", "2.01.00077", "--fault", "ati-short"},
         {{0, "ati\n"}},
         {"0 plug main", "0 fault ati-short", R"(0 tx "VW 2.01.0007\r\n")"}},
        {"ati-no-marker",
         {"--fault", "ati-no-marker"},
         {{0, "ati\n"}},
         {"0 plug main", "0 fault ati-no-marker",
          "0 tx \"" + kBanner + R"(firmware 2.00.0000\r\n")"}},
        // The order in which faults act is theirs, not the command line's.
        {"forged-reply before ati-short before ati-no-marker",
         {"--fault", "ati-no-marker", "--fault", "ati-short", "--fault", "forged-reply=ati:4142",
          "--fault", "forged-reply=tbi:4344"},
         {{0, "ati\n"}},
         {"0 plug main", "0 fault forged-reply ati", R"(0 tx "AB")"}},
        {"never-boot",
         {"--fault", "never-boot"},
         {{0, "atx\n"}},
         {"0 plug main", "0 unplug", "0 fault never-boot"}},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

TEST(Device, Bootloader)
{
    std::string badChecksum = data(0, "abc");
    // Changes only the last byte of a good record, the one expected to give "tre 01". The cast
    // brings the sum back into a char.
    badChecksum.back() = static_cast<char>(badChecksum.back() + 1);
    // Written to the flash with a zero byte after it, and then expected in the reply to "ati" once
    // the device is back as main firmware.
    const std::string version = "main code version : 2.02.0001";
    // In the update, 4095 + 3 bytes run past the 4096 of flash, giving "tre 03". The refused
    // erases are answered after the 5 ms of a record, not the 300 of an erase. Bytes that start
    // nothing are answered 10 ms after the last of them: "yz" at 8 puts the reply at 18. In the
    // linger case the bytes at 2000 set the unplug at 2300, and those at 2100 do not move it.
    const Case cases[] = {
        {"the update and its failure codes",
         kBoot,
         {{0, "tbi\n"},
          {10, data(0, "abc")},
          {20, erase()},
          {400, data(16, "abc")},
          {410, badChecksum},
          {420, data(4095, "abc")},
          {430, record(kRecordErase, 0, "x")},
          {440, erase(4096)},
          {450, "tbx\n"}},
         {"0 plug boot", R"(0 tx "Voltwing 2.0 bootloader\r\n")", R"(15 tx "tre 04\r\n")",
          R"(320 tx "tro\r\n")", R"(405 tx "tro\r\n")", R"(415 tx "tre 01\r\n")",
          R"(425 tx "tre 03\r\n")", R"(435 tx "tre 02\r\n")", R"(445 tx "tre 03\r\n")",
          "450 finish", "450 unplug"},
         std::string(16, '\xFF') + "abc" + std::string(8, '\xFF'),
         true},
        // What arrives while a reply is due waits for it.
        {"one thing at a time",
         kBoot,
         {{0, erase() + "tbi\n"}, {10, "tbi\n"}},
         {"0 plug boot", R"(300 tx "tro\r\n")", R"(300 tx "Voltwing 2.0 bootloader\r\n")",
          R"(300 tx "Voltwing 2.0 bootloader\r\n")"}},
        {"bytes that start nothing, and more of them",
         kBoot,
         {{0, "x"}, {8, "yz"}, {30, "tbi\n"}},
         {"0 plug boot", R"(0 rx bad 1 bytes "x")", R"(8 rx bad 2 bytes "yz")",
          R"(18 tx "tre 02\r\n")", R"(30 tx "Voltwing 2.0 bootloader\r\n")"}},
        {"a record cut short",
         kBoot,
         {{0, erase().substr(0, 5)}},
         {"0 plug boot", R"(100 rx incomplete 5 bytes "E\x00\x00\x00\x00")",
          R"(100 tx "tre 02\r\n")"}},
        {"--stay comes back with the version in the flash",
         boot({"--stay"}),
         {{0, erase()}, {300, data(0, version + '\0')}, {310, "tbx\n"}, {500, "ati\n"}},
         {"0 plug boot", R"(300 tx "tro\r\n")", R"(305 tx "tro\r\n")", "310 finish", "310 unplug",
          "410 plug main", "500 tx \"" + kBanner + R"(main code version : 2.02.0001\r\n")"}},
        {"--version-after comes back with its version whatever the flash holds",
         boot({"--stay", "--version-after", "2.00.0000"}),
         {{0, erase()}, {300, data(0, version + '\0')}, {310, "tbx\n"}, {500, "ati\n"}},
         {"0 plug boot", R"(300 tx "tro\r\n")", R"(305 tx "tro\r\n")", "310 finish", "310 unplug",
          "410 plug main", "500 tx \"" + kBanner + R"(main code version : 2.00.0000\r\n")"}},
        // Deaf after "tbx" until 300 ms after the next bytes, however late they come.
        {"--linger-ms keeps the bootloader's port after tbx",
         boot({"--stay", "--linger-ms", "300"}),
         {{0, "tbx\n"}, {2000, "tbi\n"}, {2100, "tbi\n"}, {2500, "ati\n"}},
         {"0 plug boot", "0 finish", "2000 rx ignored 4 bytes (finishing the update)",
          "2100 rx ignored 4 bytes (finishing the update)", "2300 unplug", "2400 plug main",
          "2500 tx \"" + kBanner + R"(main code version : 2.00.0000\r\n")"}},
        // Read with "tbx" when the device was slow to read: the next host's all the same.
        {"--linger-ms without --stay: away for good after it",
         boot({"--linger-ms", "300"}),
         {{0, "tbx\ntbi\n"}},
         {"0 plug boot", "0 finish", "0 rx ignored 4 bytes (finishing the update)", "300 unplug"},
         "",
         true},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

// K counts the data records of a session; the faults that happen once, once
// per process.
TEST(Device, Faults)
{
    // Three records of two bytes at addresses 0, 2 and 4, so the flash shows which were written:
    // "abcdef" for all of them, "ab" and then FF when the second and third were refused.
    const std::string updates[] = {erase(), data(0, "ab"), data(2, "cd"), data(4, "ef")};
    // The first record goes out just as the 300 ms erase ends, and the others 10 ms apart, which
    // leaves room for each 5 ms reply before the next send.
    const std::vector<Send> update = {
        {0, updates[0]}, {300, updates[1]}, {310, updates[2]}, {320, updates[3]}};
    // Forged replies are given in hex: 4142 is "AB". slow-erase=1 makes an erase last 150 ms and
    // slow-erase=2 250 ms, in place of the 300 set by kBoot. In the unplug-at case the new session
    // needs its own erase: the "cd" at 500 counts as record 1 but leaves bytes 2 and 3 at FF. The
    // erase from address 4 keeps "ab", and "gh", record 2 of that session, is written because the
    // unplugging has already happened.
    const Case cases[] = {
        {"erase-code erases nothing",
         boot({"--fault", "erase-code=33"}),
         {{0, erase()}, {300, data(0, "ab")}},
         {"0 plug boot", "0 fault erase-code", R"(300 tx "tre 33\r\n")", R"(305 tx "tre 04\r\n")"}},
        {"slow-erase sets the time of erase-code's reply",
         boot({"--fault", "erase-code=5", "--fault", "slow-erase=2"}),
         {{0, erase()}},
         {"0 plug boot", "0 fault slow-erase 2", "0 fault erase-code", R"(250 tx "tre 05\r\n")"}},
        {"record-code, with and without its code",
         boot({"--fault", "record-code=2:33", "--fault", "record-code=3"}),
         update,
         {"0 plug boot", R"(300 tx "tro\r\n")", R"(305 tx "tro\r\n")", "310 fault record-code 2",
          R"(315 tx "tre 33\r\n")", "320 fault record-code 3", R"(325 tx "tre 10\r\n")"},
         "ab\xFF\xFF\xFF\xFF"},
        {"no-reply and garbage-reply: the records are written",
         boot({"--fault", "no-reply=1", "--fault", "garbage-reply=2", "--fault",
               "forged-reply=3:1B5D"}),
         update,
         {"0 plug boot", R"(300 tx "tro\r\n")", "300 fault no-reply 1", "310 fault garbage-reply 2",
          R"(315 tx "#?%garbage%?#\r\n")", "320 fault forged-reply 3", R"(325 tx "\x1B]")"},
         "abcdef"},
        {"no-reply before garbage-reply on one record",
         boot({"--fault", "garbage-reply=1", "--fault", "no-reply=1"}),
         {{0, erase()}, {300, data(0, "ab")}},
         {"0 plug boot", R"(300 tx "tro\r\n")", "300 fault no-reply 1"}},
        {"tbi-silent, then forged-reply",
         boot({"--fault", "forged-reply=tbi:4142", "--fault", "tbi-silent=2"}),
         {{0, "tbi\n"}, {10, "tbi\n"}, {20, "tbi\n"}},
         {"0 plug boot", "0 fault tbi-silent 1", "10 fault tbi-silent 2",
          "20 fault forged-reply tbi", R"(20 tx "AB")"}},
        {"the last value given counts",
         boot({"--fault", "tbi-silent=1", "--fault", "tbi-silent=0"}),
         {{0, "tbi\n"}},
         {"0 plug boot", R"(0 tx "Voltwing 2.0 bootloader\r\n")"}},
        {"unplug-at keeps the records before K, once; the next session counts from 1",
         boot({"--fault", "unplug-at=2", "--fault", "no-reply=1"}),
         {{0, erase()},
          {300, data(0, "ab")},
          {310, data(2, "cd")},
          {500, data(2, "cd")},
          {510, erase(4)},
          {810, data(6, "gh")}},
         {"0 plug boot", R"(300 tx "tro\r\n")", "300 fault no-reply 1", "310 fault unplug-at 2",
          "310 unplug", "410 plug boot", "500 fault no-reply 1", R"(810 tx "tro\r\n")",
          R"(815 tx "tro\r\n")"},
         "ab\xFF\xFF\xFF\xFFgh"},
        {"unplug-in-erase at slow-erase's time, once",
         boot({"--fault", "unplug-in-erase", "--fault", "slow-erase=1", "--fault", "erase-code=7"}),
         {{0, data(0, "ab")}, {10, erase()}, {400, erase()}},
         {"0 plug boot", R"(5 tx "tre 04\r\n")", "10 fault slow-erase 1",
          "10 fault unplug-in-erase", "160 unplug", "260 plug boot", "400 fault slow-erase 1",
          "400 fault erase-code", R"(550 tx "tre 07\r\n")"}},
    };
    for (const Case& c : cases) {
        check(c);
    }
}

}  // namespace
