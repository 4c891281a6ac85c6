/*
 * Building against the umbrella header is the test; one `sans` value proves linking.
 */
#include <gtest/gtest.h>

#include <quarn/quarn.hpp>

TEST(Umbrella, IncludesEveryHeader) { EXPECT_EQ(quarn_exchange::sans(0), 0x40C00000u); }
