// Placeholder so the suite builds while modules land.
#include <gtest/gtest.h>
TEST(Smoke, Builds) { SUCCEED(); }
