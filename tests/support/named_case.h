// Cases of a TEST_P table that carry their own name: the test's name, and
// what GoogleTest prints for the parameter.
#ifndef TESTS_SUPPORT_NAMED_CASE_H
#define TESTS_SUPPORT_NAMED_CASE_H

#include <concepts>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

// The base of such a case. It converts from the name, so that a case is
// written {"Name", field, ...} without braces around the base.
struct NamedCase {
    NamedCase(const char *case_name) : name(case_name) {}
    const char *name;
};

// Found by argument-dependent lookup for every case derived from NamedCase.
template <std::derived_from<NamedCase> Case>
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for such cases.
struct CaseName {
    template <std::derived_from<NamedCase> Case>
    std::string operator()(const testing::TestParamInfo<Case> &info) const
    {
        return info.param.name;
    }
};

#endif
