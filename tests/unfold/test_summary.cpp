// Batch summaries: the CSV rows with their quoting, the JSON object, and the merge of shards
// back into the order of one run over all the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/protocol.h"
#include "support/privileges.h"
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

// The shards of a run over `all` as a batch writes them, each marked with the run's list.
void write_shards(const test::temp_dir& dir, const std::vector<summary_row>& all, int n) {
    std::vector<std::string> names;
    for (const auto& row : all) names.push_back(row.file);
    for (int shard = 1; shard <= n; ++shard) {
        std::vector<summary_row> part;
        for (std::size_t p = std::size_t(shard - 1); p < all.size(); p += std::size_t(n))
            part.push_back(all[p]);
        const shard_mark mark{shard, n, file_list_sha256(names)};
        dir.write(summary_file_name(shard, n, "csv"), summary_csv(part));
        dir.write(summary_file_name(shard, n, "json"), summary_json(part, to_do_list{}, mark));
    }
}

TEST(Summary, ShardsMergeIntoTheOrderOfOneRun) {
    // Seven files over three shards: shard K holds positions K, K + 3, ...
    std::vector<summary_row> all;
    for (int k = 1; k <= 7; ++k)
        all.push_back({std::to_string(k) + ".asc", k == 5 ? nullptr : result(k * 1e-6, k), ""});
    test::temp_dir dir;
    write_shards(dir, all, 3);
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

namespace qv {
namespace {

TEST(Summary, NamesThatASpreadsheetWouldRunAreWrittenAsText) {
    const std::vector<std::string> names = {"=cmd|' -C calc'!A0.asc",
                                            "=HYPERLINK(\"http://x\",\"y\")",
                                            "+1+cmd.asc",
                                            "-2.asc",
                                            "@SUM(1).asc",
                                            "\tlead.asc",
                                            "\rlead.asc",
                                            "'quoted.asc",
                                            "plain.asc",
                                            "mid=dle.asc"};
    std::vector<summary_row> rows;
    for (const auto& n : names) rows.push_back({n, nullptr, "=" + n});
    const std::string csv = summary_csv(rows);
    // Every field that began with a formula character now begins with "' inside its quotes.
    EXPECT_NE(csv.find("\n\"'=cmd|' -C calc'!A0.asc\",failed,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n\"'+1+cmd.asc\",failed,"), std::string::npos);
    EXPECT_NE(csv.find("\n\"'\tlead.asc\",failed,"), std::string::npos);
    EXPECT_NE(csv.find("\n\"''quoted.asc\",failed,"), std::string::npos);
    EXPECT_NE(csv.find(",\"'=@SUM(1).asc\","), std::string::npos); // the message too
    EXPECT_NE(csv.find("\nplain.asc,failed,"), std::string::npos);
    EXPECT_NE(csv.find("\nmid=dle.asc,failed,"), std::string::npos);
    // No line begins with a formula character outside quotes.
    for (std::size_t at = csv.find('\n'); at + 1 < csv.size(); at = csv.find('\n', at + 1))
        EXPECT_EQ(std::string("=+-@").find(csv[at + 1]), std::string::npos) << csv.substr(at);
    // The JSON keeps the names as they are.
    const auto j = nlohmann::json::parse(summary_json(rows, to_do_list{}));
    for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(j["files"][k]["file"], names[k]);
}

TEST(Summary, NamesThatAreNotUtf8AreEscapedAndMergeBack) {
    // Latin-1 and code page 850 names, a cut UTF-8 character, an overlong and a surrogate.
    const std::vector<std::string> names = {"caf\xe9.asc", "\x82t\x82.asc",   "cut\xc3",
                                            "ov\xc0\xaf",  "sur\xed\xa0\x80", "ok-\xc3\xa9.asc"};
    std::vector<summary_row> all;
    for (const auto& n : names) all.push_back({n, result(1e-6, 3), ""});
    const std::string text = summary_json(all, to_do_list{});
    EXPECT_NE(text.find("\"caf\\udce9.asc\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"ok-\xc3\xa9.asc\""), std::string::npos) << text; // UTF-8 stays
    EXPECT_NE(text.find("\"\\udc82t\\udc82.asc\""), std::string::npos) << text;
    test::temp_dir dir;
    write_shards(dir, all, 2);
    std::string csv, json;
    ASSERT_TRUE(merge_summaries(dir.path().string(), csv, json));
    EXPECT_EQ(csv, summary_csv(all));
    EXPECT_EQ(json, summary_json(all, to_do_list{}));
}

TEST(Summary, AShardThatIsNotItsPlacesIsRefusedByName) {
    std::vector<summary_row> all;
    for (int k = 1; k <= 6; ++k) all.push_back({std::to_string(k) + ".asc", result(k, k), ""});
    struct breakage {
        const char* what;
        std::function<void(const test::temp_dir&)> apply;
        const char* named; // the file the message names
    };
    const std::vector<breakage> cases = {
        {"shard 1 copied over shard 2",
         [](const test::temp_dir& d) {
             d.write("summary-2-of-3.csv", d.read("summary-1-of-3.csv"));
             d.write("summary-2-of-3.json", d.read("summary-1-of-3.json"));
         },
         "summary-2-of-3.json holds shard 1 of 3"},
        {"only the CSV copied",
         [](const test::temp_dir& d) {
             d.write("summary-2-of-3.csv", d.read("summary-1-of-3.csv"));
         },
         "summary-2-of-3.json and summary-2-of-3.csv do not list the same files"},
        {"a truncated JSON shard",
         [](const test::temp_dir& d) {
             const std::string t = d.read("summary-3-of-3.json");
             d.write("summary-3-of-3.json", t.substr(0, t.size() / 2));
         },
         "summary-3-of-3.json is not a summary"},
        {"an empty JSON shard", [](const test::temp_dir& d) { d.write("summary-1-of-3.json", ""); },
         "summary-1-of-3.json is not a summary"},
        {"a mistyped JSON shard",
         [](const test::temp_dir& d) { d.write("summary-1-of-3.json", "{\"files\": 7}"); },
         "summary-1-of-3.json is not a summary"},
        {"a JSON shard without its mark",
         [](const test::temp_dir& d) {
             auto j = nlohmann::json::parse(d.read("summary-2-of-3.json"));
             j.erase("shard");
             d.write("summary-2-of-3.json", j.dump());
         },
         "summary-2-of-3.json does not say which shard it is"},
        {"a missing JSON shard",
         [](const test::temp_dir& d) { std::filesystem::remove(d.file("summary-2-of-3.json")); },
         "summary-2-of-3.json"},
        {"/dev/zero as a JSON shard",
         [](const test::temp_dir& d) {
             std::filesystem::remove(d.file("summary-2-of-3.json"));
             std::filesystem::create_symlink("/dev/zero", d.file("summary-2-of-3.json"));
         },
         "summary-2-of-3.json"},
        {"a shard of another run",
         [](const test::temp_dir& d) {
             auto j = nlohmann::json::parse(d.read("summary-3-of-3.json"));
             j["shard"]["files_sha256"] = std::string(64, '0');
             d.write("summary-3-of-3.json", j.dump());
         },
         "summary-3-of-3.json is a shard of another list of files"},
        {"a JSON shard far larger than its rows",
         [](const test::temp_dir& d) {
             auto j = nlohmann::json::parse(d.read("summary-1-of-3.json"));
             j["padding"] = std::string(300000, 'x');
             d.write("summary-1-of-3.json", j.dump());
         },
         "summary-1-of-3.json is too large for a summary of its rows"},
    };
    for (const auto& c : cases) {
        test::temp_dir dir;
        write_shards(dir, all, 3);
        c.apply(dir);
        std::string csv = "old", json = "old";
        std::vector<std::string> lines;
        {
            protocol_capture capture;
            EXPECT_FALSE(merge_summaries(dir.path().string(), csv, json)) << c.what;
            lines = capture.lines();
            capture.discard();
        }
        std::string all_lines;
        for (const auto& l : lines) all_lines += l;
        EXPECT_NE(all_lines.find(c.named), std::string::npos) << c.what << ": " << all_lines;
        EXPECT_TRUE(csv.empty() && json.empty()) << c.what;
    }
}

TEST(Summary, APairReplacesBothFilesOrNeither) {
    test::temp_dir dir;
    const std::string csv = dir.file("summary.csv"), json = dir.file("summary.json");
    ASSERT_TRUE(write_summary_pair(csv, "new csv\n", json, "{}\n"));
    EXPECT_EQ(dir.read("summary.csv"), "new csv\n");
    // The JSON's place taken by a folder: the CSV stays as it was.
    std::filesystem::remove(json);
    std::filesystem::create_directory(json);
    protocol_capture quiet;
    EXPECT_FALSE(write_summary_pair(csv, "newer csv\n", json, "{}\n"));
    quiet.discard();
    EXPECT_EQ(dir.read("summary.csv"), "new csv\n");
}

TEST(Summary, ReadOnlySummariesAreNotReplaced) {
    if (test::may_write_protected_files()) GTEST_SKIP() << "this user may write protected files";
    test::temp_dir dir;
    dir.write("summary.csv", "kept\n");
    dir.write("summary.json", "{}\n");
    dir.write("one.json", "kept\n");
    std::filesystem::permissions(dir.file("summary.csv"), std::filesystem::perms::owner_read);
    std::filesystem::permissions(dir.file("one.json"), std::filesystem::perms::owner_read);
    protocol_capture capture;
    EXPECT_FALSE(write_summary_pair(dir.file("summary.csv"), "new\n", dir.file("summary.json"),
                                    "{\"new\": 1}\n"));
    EXPECT_FALSE(write_summary_file(dir.file("one.json"), "new\n"));
    const std::vector<std::string> lines = capture.lines();
    capture.discard();
    EXPECT_EQ(dir.read("summary.csv"), "kept\n");
    EXPECT_EQ(dir.read("summary.json"), "{}\n");
    EXPECT_EQ(dir.read("one.json"), "kept\n");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], ":-(( Permission denied\n");
}

TEST(Summary, AFolderSummaryIsLockedOnceAndItsLockFileGoesWithIt) {
    test::temp_dir dir;
    {
        summary_lock first, second, shard;
        ASSERT_TRUE(first.take(dir.path().string()));
        EXPECT_TRUE(std::filesystem::exists(dir.file(".summary.lock")));
        EXPECT_FALSE(second.take(dir.path().string()));     // another open file: refused
        EXPECT_TRUE(shard.take(dir.path().string(), 1, 2)); // a shard's summary is its own
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file(".summary.lock")));
    EXPECT_FALSE(std::filesystem::exists(dir.file(".summary-1-of-2.lock")));
    summary_lock again;
    EXPECT_TRUE(again.take(dir.path().string()));
}

} // namespace
} // namespace qv
