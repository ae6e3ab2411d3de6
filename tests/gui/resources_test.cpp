/*
 * Checks how resource_path and detail::base_dir_for choose the folder that assets are read from.
 * The fixture moves the working directory into a temporary folder for each test, so no result can
 * come from paths relative to where the tests were started. A run from the build tree must resolve
 * to the source root. An installed share/tramelo folder is chosen only once it holds an asset
 * file.
 */
#include "tramelo/resources.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace tramelo {
namespace {

namespace fs = std::filesystem;

// This file sits at tests/gui/ below the source tree's root.
const fs::path SOURCE_ROOT = fs::canonical(fs::path(__FILE__).parent_path() / ".." / "..");

// Runs the test body from another working directory and comes back.
class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the move, so that TearDown can put the tests that follow back where they
        // started.
        previous = fs::current_path();
        fs::current_path(elsewhere.path());
    }
    void TearDown() override { fs::current_path(previous); }

    testing::TempDir elsewhere;
    fs::path previous;
};

TEST_F(ResourcesTest, FromTheBuildTreeAssetsComeFromTheSourceTree) {
    EXPECT_EQ(resource_path(), SOURCE_ROOT);
    const fs::path ico = resource_path("assets", "brand", "Tramelo.ico");
    EXPECT_EQ(ico, SOURCE_ROOT / "assets" / "brand" / "Tramelo.ico");
    for (const fs::path& asset : {ico, resource_path("assets", "brand", "Tramelo.icns"),
                                  resource_path("assets", "brand", "png", "tramelo-appicon-1024.png"),
                                  resource_path("assets", "brand", "png", "tramelo-mark-64.png")}) {
        EXPECT_TRUE(fs::is_regular_file(asset)) << asset;
    }
    // The vector overload joins its parts the same way the variadic one does.
    EXPECT_EQ(resource_path(std::vector<std::string>{"assets", "brand"}), SOURCE_ROOT / "assets" / "brand");
}

TEST_F(ResourcesTest, AMissingAssetStillGivesAPath) {
    fs::path missing;
    // Resolution never checks that the file exists: a missing file still gives its would-be path
    // and no exception.
    EXPECT_NO_THROW(missing = resource_path("assets", "brand", "no-such-icon.png"));
    EXPECT_EQ(missing, SOURCE_ROOT / "assets" / "brand" / "no-such-icon.png");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ResourcesTest, InstalledLayoutWinsOnlyWhenItHoldsTheAssets) {
    testing::TempDir prefix;
    const fs::path bin = prefix / "bin";
    fs::create_directories(bin);
    const fs::path source = prefix / "src";
    // Only an asset file under share/tramelo moves the base there; neither an absent folder nor an
    // empty one is enough.
    EXPECT_EQ(detail::base_dir_for(bin, source), source) << "no data folder installed";
    fs::create_directories(prefix / "share" / "tramelo");
    EXPECT_EQ(detail::base_dir_for(bin, source), source) << "a data folder without assets";
    prefix.write("share/tramelo/assets/brand/png/tramelo-mark-64.png", "png");
    EXPECT_EQ(detail::base_dir_for(bin, source), prefix / "share" / "tramelo");
    // An empty executable path falls back to the source tree.
    EXPECT_EQ(detail::base_dir_for(fs::path(), source), source) << "the executable's folder is unknown";
}

}  // namespace
}  // namespace tramelo
