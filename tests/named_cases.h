// Rows of a case table carry a name: gtest prints that name for the row, and
// where the name is a valid identifier the instantiated test is called by it.
// Bring PrintTo into the namespace of the case structs with a
// using-declaration, so that gtest finds it there.
#pragma once

#include <concepts>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace named_cases {

template <typename Case>
concept NamedCase = requires(const Case& c) {
    { c.name } -> std::convertible_to<std::string>;
};

template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
    template <NamedCase Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

}  // namespace named_cases
