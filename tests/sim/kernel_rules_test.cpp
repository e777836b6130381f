#include <gtest/gtest.h>
TEST(KernelRulesTest, Placeholder) {}
