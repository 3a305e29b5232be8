#include <gtest/gtest.h>

#include "core/containers.h"
#include "shell/headless_ui.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(HeadlessUi, WindowRecordsLiveOnlyWhileTheirFilesCanBeUpdated) {
    vector_ptr y = new_vector_inf(3);
    ASSERT_TRUE(y);
    for (int i = 1; i <= 3; ++i) y->vector[i] = i;

    headless_ui protocol_only;
    for (int k = 0; k < 100; ++k) protocol_only.show_vector(*y, "shown", 0);
    EXPECT_EQ(protocol_only.window_records(), 0u) << "nothing to update without files";
    EXPECT_EQ(protocol_only.show_requests(), 100);

    test::temp_dir dir;
    headless_ui ui;
    ui.set_plot_directory(dir.path().string());
    const window_handle first = ui.show_vector(*y, "first", 0);
    ui.show_vector(*y, "second", 1);
    EXPECT_EQ(ui.window_records(), 2u);
    y->vector[2] = 7;
    ui.update_graphic(first, *y);
    EXPECT_EQ(dir.read("001.csv"), "first\n1,1\n2,7\n3,3\n");
    ui.release_windows();
    EXPECT_EQ(ui.window_records(), 0u);
    // A released window is not rewritten, and numbering goes on.
    y->vector[2] = 9;
    ui.update_graphic(first, *y);
    EXPECT_EQ(dir.read("001.csv"), "first\n1,1\n2,7\n3,3\n");
    ui.show_vector(*y, "third", 0);
    EXPECT_EQ(dir.read("003.csv"), "third\n1,1\n2,9\n3,3\n");
    EXPECT_FALSE(ui.take_plot_failure());
}

TEST(HeadlessUi, UnwritablePlotIsReportedOnce) {
    vector_ptr y = new_vector_inf(2);
    ASSERT_TRUE(y);
    headless_ui ui;
    ui.set_plot_directory("/nonexistent/quorvane-plots");
    ui.show_vector(*y, "lost", 0);
    EXPECT_TRUE(ui.take_plot_failure());
    EXPECT_FALSE(ui.take_plot_failure()) << "the flag resets";
}

} // namespace
} // namespace qv
