// Batch summaries: the CSV rows with their quoting, the JSON object, and the merge of shards
// back into the order of one run over all the files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "unfold/summary.h"

namespace qv {
namespace {

provenance_handle result(double dose, int iterations) {
    auto p = std::make_shared<provenance>();
    p->dose = dose;
    p->chi2_per_n = 0.25;
    p->iterations = iterations;
    return p;
}

TEST(Summary, CsvRowsQuoteWhatNeedsItAndKeepFailedFiles) {
    const std::vector<summary_row> rows = {
        {"in/a.asc", result(1.5e-05, 40), ""},
        {"in/b, \"second\".asc", nullptr, ":-( unfold_many: file not found"},
    };
    EXPECT_EQ(summary_csv(rows),
              "file,status,dose,sigma,dose_rate,chi2_per_n,iterations,message\n"
              "in/a.asc,ok,1.5e-05,,,0.25,40,\n"
              "\"in/b, \"\"second\"\".asc\",failed,,,,,0,:-( unfold_many: file not found\n");
    const auto j = nlohmann::json::parse(summary_json(rows, to_do_list{}));
    ASSERT_EQ(j["files"].size(), 2u);
    EXPECT_EQ(j["files"][0]["results"]["dose_sv"], 1.5e-05);
    EXPECT_EQ(j["files"][1]["status"], "failed");
    EXPECT_FALSE(j["files"][1].contains("results"));
    EXPECT_EQ(summary_file_name(2, 4, "csv"), "summary-2-of-4.csv");
    EXPECT_EQ(summary_file_name(0, 0, "json"), "summary.json");
}

TEST(Summary, ShardsMergeIntoTheOrderOfOneRun) {
    // Seven files over three shards: shard K holds positions K, K + 3, ...
    std::vector<summary_row> all;
    for (int k = 1; k <= 7; ++k)
        all.push_back({std::to_string(k) + ".asc", k == 5 ? nullptr : result(k * 1e-6, k), ""});
    test::temp_dir dir;
    for (int shard = 1; shard <= 3; ++shard) {
        std::vector<summary_row> part;
        for (std::size_t p = std::size_t(shard - 1); p < all.size(); p += 3) part.push_back(all[p]);
        dir.write(summary_file_name(shard, 3, "csv"), summary_csv(part));
        dir.write(summary_file_name(shard, 3, "json"), summary_json(part, to_do_list{}));
    }
    std::string csv, json;
    ASSERT_TRUE(merge_summaries(dir.path().string(), csv, json));
    EXPECT_EQ(csv, summary_csv(all));
    EXPECT_EQ(json, summary_json(all, to_do_list{}));

    // A missing shard, and shards of two different runs, are refused.
    std::filesystem::remove(dir.file("summary-2-of-3.csv"));
    EXPECT_FALSE(merge_summaries(dir.path().string(), csv, json));
    dir.write("summary-2-of-3.csv", summary_csv({}));
    dir.write("summary-1-of-2.csv", summary_csv({}));
    EXPECT_FALSE(merge_summaries(dir.path().string(), csv, json));
    EXPECT_FALSE(merge_summaries(dir.file("none"), csv, json));
}

} // namespace
} // namespace qv
