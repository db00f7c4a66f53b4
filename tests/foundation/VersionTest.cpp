#include "foundation/Version.h"

#include <gtest/gtest.h>

#include <cstring>

// Every form of the one version, as the service, the user file, the host registration and the parameters
// expect to read it.
TEST (Version, EveryDerivedFormReadsAsTheProductVersion)
{
    using namespace vexley::version;
    EXPECT_STREQ (packageText, "8.2.8");
    EXPECT_EQ (packageNumber, 0x00080208u);
    EXPECT_STREQ (productText, "8.28");
    EXPECT_EQ (productNumber, 8.28f);
    EXPECT_EQ ((double) productNumber, 8.279999732971191);
    EXPECT_EQ (productDigits, 828);
}
