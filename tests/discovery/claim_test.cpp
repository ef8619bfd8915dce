// Claims on USB locations: the names of their system objects as a table, and
// the claims themselves on this system's objects (abstract sockets natively,
// named mutexes under Wine).
#include "discovery/claim.h"

#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using discovery::claimLocation;
using discovery::claimName;
using discovery::locationClaimed;

constexpr std::size_t kLimit = 107;

TEST(ClaimName, EscapesWhatNoObjectNameMayHold)
{
    const struct {
        const char* location;
        const char* name;
    } cases[] = {
        {"1-1.3", "wingload-claim.1-1.3"},
        {"Port_#0003.Hub_#0001", "wingload-claim.Port_#0003.Hub_#0001"},
        // A back-slash ends a Windows namespace; '/' a path; '%' is the escape.
        {"a\\b/c", "wingload-claim.a%5Cb%2Fc"},
        {"50%", "wingload-claim.50%25"},
        {"two words:\t", "wingload-claim.two%20words%3A%09"},
        {"\xc3\xa9", "wingload-claim.%C3%A9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claimName("", c.location, kLimit), c.name) << c.location;
    }
    // A zero byte inside the location is one more character to escape.
    EXPECT_EQ(claimName("", std::string("a\0b", 3), kLimit), "wingload-claim.a%00b");
}

TEST(ClaimName, KeepsDistinctLocationsApartWithinTheLimit)
{
    const std::string base(200, 'x');
    const std::string names[] = {
        claimName("", base + "1", kLimit),
        claimName("", base + "2", kLimit),
        claimName("", std::string(60, '\\'), kLimit),  // escaped to three times its length
        claimName("", std::string(60, '/'), kLimit),
        claimName("/tmp/tree-a", "1-1", kLimit),
        claimName("/tmp/tree-b", "1-1", kLimit),
        claimName("", "1-1", kLimit),
        // A location that reads like the escape of another.
        claimName("", "%5C", kLimit),
        claimName("", "\\", kLimit),
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_LE(names[i].size(), kLimit) << names[i];
        EXPECT_EQ(names[i].compare(0, 15, "wingload-claim."), 0) << names[i];
        for (std::size_t j = i + 1; j < std::size(names); ++j) {
            EXPECT_NE(names[i], names[j]);
        }
    }
    // Exactly at the limit a name is kept whole.
    const std::string fits(kLimit - 15, 'y');
    EXPECT_EQ(claimName("", fits, kLimit), "wingload-claim." + fits);
    EXPECT_EQ(claimName("", fits + "y", kLimit).size(), kLimit);
}

// Each test claims locations of its own: claims are seen machine-wide, and
// ctest runs the cases in parallel processes, other trees' tests too.
std::string location(const char* what)
{
    return std::string("claim-test.") + what + "." + std::to_string(std::random_device{}());
}

TEST(LocationClaim, ExcludesASecondClaimUntilReleased)
{
    const std::string place = location("exclusive");
    EXPECT_FALSE(locationClaimed(place));
    auto first = claimLocation(place);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->location(), place);
    EXPECT_TRUE(locationClaimed(place));
    // In the same process too: several runs in one program exclude each other.
    EXPECT_EQ(claimLocation(place), nullptr);
    EXPECT_TRUE(locationClaimed(place));
    // Another location is free.
    auto other = claimLocation(place + "x");
    EXPECT_NE(other, nullptr);

    first.reset();
    EXPECT_FALSE(locationClaimed(place));
    EXPECT_NE(claimLocation(place), nullptr);
}

TEST(LocationClaim, AnUnknownLocationIsNeverClaimed)
{
    EXPECT_EQ(claimLocation(""), nullptr);
    EXPECT_FALSE(locationClaimed(""));
}

TEST(LocationClaim, LongLocationsAreClaimedApart)
{
    const std::string base = location("long") + std::string(300, 'z');
    auto first = claimLocation(base + "1");
    auto second = claimLocation(base + "2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(claimLocation(base + "1"), nullptr);
}

}  // namespace
