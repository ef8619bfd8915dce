// The host's file test, on real files.
#include "platform/names.h"

#include <cstdio>

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(FileNames, HostTellsFilesFromFoldersAndMissingNames)
{
    const char* name = "names_test.flash";
    std::FILE* file = std::fopen(name, "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(isExistingFile(name));
    EXPECT_FALSE(isExistingFile("."));
    EXPECT_FALSE(isExistingFile("names_test.missing"));
    EXPECT_FALSE(isExistingFile(""));
    std::remove(name);
}

}  // namespace
