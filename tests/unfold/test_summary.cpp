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
    // A file the fit-quality gate refused after MLEM ran: a failed row that still says how the
    // unfolding ended.
    auto refused = std::make_shared<provenance>();
    refused->chi2_per_n = 12.5;
    refused->iterations = 2000;
    refused->stop = "maximum iterations";
    refused->method = "MLEM";
    refused->deviance_per_n = 4180.5;
    refused->expected_deviance_per_n = 1.0;
    refused->misplaced_share = 0.375;
    refused->beyond_noise_share = 0.25;
    refused->fit = "refused";
    const std::vector<summary_row> rows = {
        {"in/a.asc", result(1.5e-05, 40), ""},
        {"in/b, \"second\".asc", nullptr, ":-( unfold_many: file not found"},
        {"in/c.asc", nullptr, ":-( fit: refused", refused},
    };
    EXPECT_EQ(summary_csv(rows),
              "file,status,dose,sigma,dose_rate,chi2_per_n,iterations,message,method,stop,"
              "deviance_per_n,expected_deviance_per_n,misplaced,beyond_noise,fit\n"
              "in/a.asc,ok,1.5e-05,,,0.25,40,,,,,,,,\n"
              "\"in/b, \"\"second\"\".asc\",failed,,,,,0,:-( unfold_many: file not found,,,,,,,\n"
              "in/c.asc,failed,,,,12.5,2000,:-( fit: refused,MLEM,maximum iterations,4180.5,1,"
              "0.375,0.25,refused\n");
    const auto j = nlohmann::json::parse(summary_json(rows, to_do_list{}));
    EXPECT_EQ(j["schema"], 2);
    ASSERT_EQ(j["files"].size(), 3u);
    EXPECT_EQ(j["files"][0]["results"]["dose_sv"], 1.5e-05);
    EXPECT_EQ(j["files"][1]["status"], "failed");
    EXPECT_FALSE(j["files"][1].contains("results"));
    EXPECT_EQ(j["files"][2]["status"], "failed");
    EXPECT_EQ(j["files"][2]["results"]["fit"], "refused");
    EXPECT_EQ(j["files"][2]["results"]["stop"], "maximum iterations");
    EXPECT_TRUE(j["files"][2]["results"]["dose_sv"].is_null());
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
