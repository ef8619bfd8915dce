// voltwing-sim's command line where the device does not show it: the form of
// a USB port path. The faults' names are tested with what they do (device_test.cpp).
#include "sim/options.h"

#include <gtest/gtest.h>

namespace {

TEST(UsbPort, AcceptsOnlyTheKernelsPortPaths)
{
    for (const char* good : {"1-1", "1-1.3", "12-4.1.2", "3-10"}) {
        EXPECT_TRUE(sim::isUsbPortPath(good)) << good;
    }
    for (const char* bad : {"", "1", "-1", "1-", "1-1.", "1-.1", "1-1..2", "a-1", "1-b", "1-1:1.0",
                            "../1-1", "1-1/x"}) {
        EXPECT_FALSE(sim::isUsbPortPath(bad)) << bad;
    }
}

}  // namespace
