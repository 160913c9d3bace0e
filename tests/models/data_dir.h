// A temporary demo directory made the working directory for one test, for
// tests that read models through the file layer (skipped while it cannot).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include "../support/engine_run.h"
#include "kernel/archive.h"

class DataDirTest : public ::testing::Test {
protected:
    // Writes data/<name> and checks that the file layer sees it.
    void SetUp() override {
        dir = testsupport::makeTempDir("vorlant-models");
        ASSERT_TRUE(getcwd(previous, sizeof previous));
        ASSERT_EQ(chdir(dir.c_str()), 0);
        testsupport::writeFile(dir + "/data/probe.bin", "x");
        if (!arc_exists("data/probe.bin")) GTEST_SKIP() << "the file layer cannot read data/ yet";
    }
    void TearDown() override {
        if (previous[0]) (void)!chdir(previous);
        testsupport::runProgram({"rm", "-rf", dir});
    }
    void put(const std::string& name, const std::string& bytes) { testsupport::writeFile(dir + "/data/" + name, bytes); }
    std::string dir;
    char previous[4096] = {0};
};
