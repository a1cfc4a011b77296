#pragma once
// The meter readers keep protocol files below the data root: every test of a meter test binary runs with
// a data root in a private temporary folder, so no test writes into the folder it was started in.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "../sim/TestSupport.h"
#include "core/foundation/GlobalState.h"

class CMeterTestEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        std::filesystem::create_directories(m_root.File("Protocol"));
        std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", m_root.Path().c_str());
    }
    void TearDown() override { gTVS.szData_Path_buffer[0] = '\0'; }

private:
    tlntest::CTempDir m_root{"tln-meters"};
};

// Registers the environment; one source file of each test binary calls it at static init.
inline ::testing::Environment* AddMeterTestEnvironment() {
    return ::testing::AddGlobalTestEnvironment(new CMeterTestEnvironment);
}
