#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// Names a parameterised test after its case's `name`, each character that
// GoogleTest refuses in a test name turned into "_".
struct CaseName
{
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        std::string name = info.param.name;
        for (auto& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    }
};
