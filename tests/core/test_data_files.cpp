#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/data_files.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The tests run from the build tree: their data are the source tree's.
fs::path source_data_dir() {
    const char* source = std::getenv("QUORVANE_SOURCE_DIR");
    return fs::path(source ? source : "") / "data";
}

class data_files : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv("QUORVANE_DATA_DIR"); }
    void TearDown() override { ::unsetenv("QUORVANE_DATA_DIR"); }
    test::temp_dir dir;
};

TEST_F(data_files, AProgramOfTheBuildTreeReadsTheSourceTreeOnly) {
    const fs::path source_data = source_data_dir();
    ASSERT_EQ(data_directories().size(), 1u);
    EXPECT_EQ(fs::canonical(data_directories()[0]), fs::canonical(source_data));
    for (const auto& [kind, name] :
         {std::pair{"dose", "kermaair.dat"}, std::pair{"help", "panel-1001.html"},
          std::pair{"examples", "cs137.asc"}}) {
        const std::string found = find_data_file(kind, name);
        ASSERT_FALSE(found.empty()) << kind << "/" << name;
        EXPECT_TRUE(fs::equivalent(found, source_data / kind / name));
    }
    EXPECT_EQ(find_data_file("dose", "nosuch.dat"), "");
    EXPECT_EQ(find_data_file("dose", ""), "") << "a folder is not a file";
    EXPECT_EQ(executable_path().filename(), "core_tests");
}

TEST_F(data_files, QuorvaneDataDirComesFirstAndTheOthersStillCount) {
    const fs::path source_data = source_data_dir();
    fs::create_directories(dir.path() / "dose");
    dir.write("dose/kermaair.dat", "1 1\n");
    ::setenv("QUORVANE_DATA_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(data_directories().front(), dir.path());
    EXPECT_EQ(find_data_file("dose", "kermaair.dat"), (dir.path() / "dose/kermaair.dat").string());
    EXPECT_TRUE(
        fs::equivalent(find_data_file("dose", "convc10.dat"), source_data / "dose/convc10.dat"));
    ::setenv("QUORVANE_DATA_DIR", "", 1);
    EXPECT_EQ(data_directories().size(), 1u) << "an empty value names no directory";
}

} // namespace
} // namespace qv
