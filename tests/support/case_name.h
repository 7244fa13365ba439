// Names each case of a parameterised suite after its `name` field, so a failure names the case.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quorvel::test {

struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

}  // namespace quorvel::test
