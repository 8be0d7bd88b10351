// Runs a test under each of the C library's locales that matter to number texts: the toolkit
// sets the process locale from the user's, so nothing below the window may depend on it.
// scripts/test generates the locales; a missing one fails the test rather than skipping it.
#pragma once

#include "support/TestPlatform.h"

#include <cctype>
#include <clocale>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// "C", a decimal comma, and where the C library has one, a decimal point of two bytes (U+066B).
inline const std::vector<const char*> kCLocales = testCLocales();

class UnderCLocale : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
            << "the locale " << GetParam() << " is missing: scripts/test generates it";
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// Test names such as Locales/FormatDisplayNumber.Cases/de_DE_UTF_8.
inline std::string cLocaleName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}
