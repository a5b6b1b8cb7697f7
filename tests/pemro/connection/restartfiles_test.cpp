// The markers a restart leaves for the new instance: taken once, never through a link.
#include "pemro/connection/restartfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fifo.h"
#include "support/tempdir.h"

namespace pemro {
namespace {

namespace fs = std::filesystem;

// The two markers count by their presence, so their files have no content. A view gives its text
// up to the first line feed: "kept" is the end of it and "lost" is cut off.
TEST(RestartFiles, BothMarkersAndTheViewsFirstLinesAreTakenOnce)
{
    testsupport::TempDir dir("restart");
    testsupport::WriteFile(dir.path() / kRestartMarker, "");
    testsupport::WriteFile(dir.path() / kRestartAndConnectMarker, "");
    // The saved view is one line: its line breaks are lone carriage returns. A line feed ends it.
    testsupport::WriteFile(dir.path() / kRestartMainViewFile, "<<<:  OK\r>>>:  AT\rkept\nlost\n");
    testsupport::WriteFile(dir.path() / kRestartHexViewFile, "");

    const RestartMarkers markers = TakeRestartMarkers(dir.path());
    EXPECT_TRUE(markers.restart);
    EXPECT_TRUE(markers.restartAndConnect);
    EXPECT_EQ(markers.mainView, "<<<:  OK\r>>>:  AT\rkept");
    // An empty view file gives an optional that holds an empty text, unlike a missing file, which
    // gives no value.
    EXPECT_EQ(markers.hexView, "");
    EXPECT_TRUE(markers.unreadable.empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // The first call removed the files, so a later ordinary start is not mistaken for a restart.
    const RestartMarkers again = TakeRestartMarkers(dir.path());
    EXPECT_FALSE(again.restart || again.restartAndConnect || again.mainView || again.hexView);
}

// The link lies where the hex view is expected and leads to a readable text. That text must not
// reach the view, and removing the entry must take the link and not its target.
TEST(RestartFiles, AViewFileThatIsALinkIsNotFollowedButRemoved)
{
    testsupport::TempDir dir("restart-link");
    const fs::path secret = dir.path() / "secret.txt";
    testsupport::WriteFile(secret, "not for the views\n");
    fs::create_symlink(secret, dir.path() / kRestartHexViewFile);

    const RestartMarkers markers = TakeRestartMarkers(dir.path());
    EXPECT_FALSE(markers.mainView);
    EXPECT_FALSE(markers.hexView);
    ASSERT_EQ(markers.unreadable.size(), 1u);
    EXPECT_TRUE(markers.unreadable[0].starts_with(kRestartHexViewFile)) << markers.unreadable[0];
    // symlink_status looks at the link itself; a plain exists would ask about the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / kRestartHexViewFile)));
    EXPECT_EQ(testsupport::ReadFile(secret), "not for the views\n");
}

TEST(RestartFiles, AViewFileThatIsNoRegularFileOrTooLargeIsRefusedAndRemoved)
{
    testsupport::TempDir dir("restart-odd");
    // Opening a FIFO for reading normally blocks until a writer opens it, which would hang the
    // start of the program.
    const testsupport::Fifo fifo(dir.path() / kRestartMainViewFile);
    testsupport::WriteFile(dir.path() / kRestartHexViewFile, "41 54\n");
    // One byte over the limit. The first line would still be short, so it is the size of the file
    // that must decide.
    fs::resize_file(dir.path() / kRestartHexViewFile, kMaxRestartViewBytes + 1);

    RestartMarkers markers;
    EXPECT_TRUE(fifo.ReturnsWithoutWriter([&] { markers = TakeRestartMarkers(dir.path()); }));
    EXPECT_FALSE(markers.mainView);
    EXPECT_FALSE(markers.hexView);
    EXPECT_EQ(markers.unreadable,
              (std::vector<std::string>{std::string(kRestartMainViewFile) + ": not a regular file",
                                        std::string(kRestartHexViewFile) + ": larger than " +
                                            std::to_string(kMaxRestartViewBytes) + " bytes"}));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RestartFiles, WrittenFilesAreNewPrivateAndNeverWrittenThroughALink)
{
    testsupport::TempDir dir("restart-write");
    // These levels do not exist yet; the first write has to create them.
    const fs::path folder = dir.path() / "Vorel" / "RUVO" / "DATA";
    const fs::path victim = dir.path() / "victim.txt";
    testsupport::WriteFile(victim, "keep me");
    ASSERT_TRUE(WriteRestartFile(folder / kRestartAndConnectMarker, "").empty());
    fs::create_symlink(victim, folder / kRestartMainViewFile);
    // Written over in place, the shorter text would leave "41 54der, longer text" and the old
    // permissions.
    testsupport::WriteFile(folder / kRestartHexViewFile, "an older, longer text");

    // An empty text in return means success.
    EXPECT_EQ(WriteRestartFile(folder / kRestartMainViewFile, "view\rtext"), "");
    EXPECT_EQ(WriteRestartFile(folder / kRestartHexViewFile, "41 54"), "");
    EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(folder / kRestartMainViewFile));
    // Read and write for the owner, nothing for group and others.
    for (const char* name : {kRestartAndConnectMarker, kRestartMainViewFile, kRestartHexViewFile})
        EXPECT_EQ(fs::status(folder / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;

    // What the next instance reads back.
    const RestartMarkers markers = TakeRestartMarkers(folder);
    EXPECT_TRUE(markers.restartAndConnect);
    EXPECT_FALSE(markers.restart);
    EXPECT_EQ(markers.mainView, "view\rtext");
    EXPECT_EQ(markers.hexView, "41 54");
}

} // namespace
} // namespace pemro
