// Which locations get an update when: once a plug-in, again after an unplug.
#include "station/arming.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace station;

namespace {

// One search of the station: the locations listed, and what is expected to start;
// end: the update at that location ends before the search ("!" before the name:
// its device was unplugged during it).
struct Step {
    std::int64_t at;
    std::set<std::string> present;
    std::vector<std::string> starts;
    std::vector<std::string> end = {};
};

TEST(Arming, OnceAPlugInAndAgainAfterAnUnplug)
{
    const std::int64_t gap = kUnpluggedAfterMs;
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"two at once, then never again while plugged in",
         {{0, {"1-1", "1-2"}, {"1-1", "1-2"}},
          {100, {"1-1", "1-2"}, {}, {"1-1", "1-2"}},
          {100 + 10 * gap, {"1-1", "1-2"}, {}}}},
        // The device re-enumerates (bootloader gone, main firmware not yet there)
        // during its update and after it: no unplug.
        {"absent during the update and briefly after it",
         {{0, {"1-1"}, {"1-1"}},
          {500, {}, {}},
          {900, {"1-1"}, {}, {"1-1"}},
          {1000, {}, {}},
          {1000 + gap - 100, {"1-1"}, {}},
          {1000 + 3 * gap, {"1-1"}, {}}}},
        {"unplugged long enough after its end: the next plug-in is updated",
         {{0, {"1-1"}, {"1-1"}},
          {100, {}, {}, {"1-1"}},
          {100 + gap - 1, {}, {}},
          {100 + gap, {}, {}},
          {200 + gap, {"1-1"}, {"1-1"}}}},
        // Left in its bootloader: updated again as soon as it is back.
        {"unplugged during its update",
         {{0, {"1-1"}, {"1-1"}}, {100, {}, {}, {"!1-1"}}, {200, {"1-1"}, {"1-1"}}}},
        {"an unplug seen only as an end: still listed, it waits for the unplug",
         {{0, {"1-1"}, {"1-1"}},
          {100, {"1-1"}, {}, {"!1-1"}},
          {200, {"1-1"}, {}},
          {300, {}, {}},
          {400, {"1-1"}, {"1-1"}}}},
    };
    for (const auto& c : cases) {
        Arming arming;
        for (const Step& step : c.steps) {
            for (const std::string& end : step.end) {
                const bool unplugged = end[0] == '!';
                arming.ended(unplugged ? end.substr(1) : end, unplugged, step.at);
            }
            EXPECT_EQ(arming.poll(step.present, step.at, true, 100), step.starts)
                << c.name << " at " << step.at;
        }
    }
}

TEST(Arming, StartsNoneWhenStoppingAndNoMoreThanAsked)
{
    Arming arming;
    EXPECT_EQ(arming.poll({"1-1", "1-2"}, 0, false, 100), std::vector<std::string>{});
    EXPECT_EQ(arming.poll({"1-1", "1-2", "1-3"}, 100, true, 2),
              (std::vector<std::string>{"1-1", "1-2"}));
    EXPECT_TRUE(arming.running("1-2"));
    EXPECT_EQ(arming.poll({"1-1", "1-2", "1-3"}, 200, true, 5), std::vector<std::string>{"1-3"});
}

}  // namespace
