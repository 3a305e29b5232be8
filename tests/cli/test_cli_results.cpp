// Results a laboratory can file and re-run: provenance lines in the output files, rerun, quiet
// runs. A 32-channel CdTe matrix and a Target spectrum of 32 channels keep every run short.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "files/sha256.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// A Target file: the counts, comma-separated, 16 to a line, CR LF.
std::string target_file(int bump_channel = 0) {
    std::string text;
    for (int k = 1; k <= 32; ++k) {
        text += std::to_string(1000 + (37 * k * k) % 700 + (k == bump_channel ? 1 : 0));
        text += k % 16 == 0 ? "\r\n" : ",";
    }
    return text;
}

const char* cdte_matrix = "set matrix_dimension=32 kev_per_channel=1310 inversion_method=1\n"
                          "cdte\n";
const char* unfold_options =
    "set kev_per_channel=40 start_method=2 start_constant=1 use_sand=1 max_iterations=40\n"
    // The spectrum is no detector's: its results are kept past the fit-quality gate.
    "set accept_poor_fit=1\n"
    "set calc_dose=1 dose_class=0 dose_depth=1 azimuth_step=1 outer_azimuth=180\n";
const std::string matrix_and_options = std::string(cdte_matrix) + unfold_options;

class CliResults : public ::testing::Test {
protected:
    test::temp_dir dir;
    void SetUp() override { dir.write("s.asc", target_file()); }
    test::cli_result run(const std::string& commands, std::vector<std::string> options = {}) {
        options.push_back("-c");
        options.push_back(commands);
        return test::run_cli(dir.path().string(), options);
    }
    test::cli_result rerun(const std::string& file) {
        return test::run_cli(dir.path().string(), {"rerun", file});
    }
    // One unfolding, exported with its provenance (and, with a batch, its output file).
    void unfold(const std::string& extra = "") {
        std::string script = matrix_and_options;
        script += "set provenance=1 " + extra;
        script += "\nimport-target s.asc\nunfold-one\nexport-output out.dat";
        const auto r = run(script);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void replace_in(const std::string& name, const std::string& from, const std::string& to) {
        std::string text = dir.read(name);
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        dir.write(name, text.replace(at, from.size(), to));
    }
};

TEST_F(CliResults, ProvenanceLinesNameTheSourcesAndRerunSaysIdentical) {
    unfold("replicas=4 replica_seed=9");
    const std::string text = dir.read("out.dat");
    for (const char* line :
         {" provenance\n", " program: quorvane-cli ", " input: s.asc\n",
          " input format: Target, read as target 0\n", " matrix origin: cdte ",
          "kev_per_channel=1310 matrix_dimension=32 inversion_method=1", ", 32 channels\n",
          " replicas: 4, seed 9\n", ", sigma ", ", iterations: ", ", stop: ", " results sha256: "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    const auto r = rerun("out.dat");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "out.dat: identical\n");

    // A batch's output file, with its described header, re-runs as well.
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::copy_file(dir.file("s.asc"), dir.file("in/a.asc"));
    std::string script = matrix_and_options;
    script += "set provenance=1 input_path=in output_path=. save_spectrum=1 write_parameters=1\n"
              "unfold-all";
    const auto batch = run(script);
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::string dat = dir.read("a.DAT");
    EXPECT_LT(dat.find(" dose: "), dat.find(" provenance\n"));
    EXPECT_NE(dat.find(" input: in/a.asc\n"), std::string::npos) << dat;
    const auto again = rerun("a.DAT");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "a.DAT: identical\n");
    EXPECT_NE(again.err.find(":-O rerun: the input is in/a.asc, as stored"), std::string::npos)
        << again.err;

    // Run from another folder, the stored relative path names nothing there: the input of that
    // name beside the output file is taken, and said.
    std::filesystem::create_directory(dir.file("other"));
    const auto elsewhere = test::run_cli(dir.file("other"), {"rerun", "../out.dat"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(elsewhere.out, "../out.dat: identical\n");
    EXPECT_NE(elsewhere.err.find(":-O rerun: s.asc is not there; the input is ../s.asc, beside "
                                 "../out.dat"),
              std::string::npos)
        << elsewhere.err;
}

TEST_F(CliResults, ASummaryThatCannotBeWrittenFailsTheBatch) {
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::copy_file(dir.file("s.asc"), dir.file("in/a.asc"));
    std::filesystem::create_directories(dir.file("out/summary.csv")); // in the summary's place
    std::string script = matrix_and_options;
    script += "set input_path=in output_path=out save_spectrum=1 summary=1\nunfold-all";
    const auto r = run(script);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(":-( cannot write out/summary.csv\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(":-) unfold all spectra finished"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.read("out/a.DAT").empty()); // the results themselves are written
}

// A failed file's row says what the protocol said of it, and an empty file is not "not found".
TEST_F(CliResults, ASummaryRowGivesTheProtocolsReason) {
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::create_directory(dir.file("out"));
    dir.write("in/a.asc", target_file());
    dir.write("in/empty.asc", "");
    dir.write("in/zero.asc", std::string("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n") +
                                 "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n");
    std::string script = matrix_and_options;
    script += "set input_path=in output_path=out save_spectrum=1 summary=1\nunfold-all";
    const auto r = run(script);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(":-( unfold_many: the file is empty\n"), std::string::npos) << r.err;
    const auto j = nlohmann::json::parse(dir.read("out/summary.json"));
    ASSERT_EQ(j["files"].size(), 3u);
    EXPECT_EQ(j["files"][0]["status"], "ok");
    EXPECT_EQ(j["files"][1]["message"], ":-( unfold_many: the file is empty");
    EXPECT_EQ(j["files"][2]["message"], ":-( unfold_one: the spectrum holds no counts");
}

TEST_F(CliResults, RerunNamesWhatChangedAndWhatDiffers) {
    unfold();
    // A value of the result that is not what the run gives.
    const std::string text = dir.read("out.dat");
    const std::size_t first_data = text.find('\n', text.find(" results sha256: ")) + 1;
    const std::size_t blank = text.find(' ', first_data);
    std::string changed = text;
    changed[blank + 1] = changed[blank + 1] == '9' ? '8' : '9';
    dir.write("edited.dat", changed);
    auto r = rerun("edited.dat");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("edited.dat: differs: fluence of bin 1 (x ", 0), 0u) << r.out;

    // One count of the input changed: the input is named, nothing is unfolded.
    dir.write("s.asc", target_file(7));
    r = rerun("out.dat");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(":-( rerun: the input file s.asc changed: it does not have its stored "
                         "sha256\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("SANDS-II started"), std::string::npos);
}

TEST_F(CliResults, RerunOfAReceivedFileTellsNoDigestAndLeavesTheRecordAsItWas) {
    std::filesystem::create_directories(dir.file("theirs"));
    std::filesystem::create_directories(dir.file("mine"));
    std::filesystem::create_directories(dir.file("in"));
    dir.write("in/a.asc", target_file());
    unfold("output_path=theirs");
    // The received file names another file as its input: rerun says only that it does not match.
    const std::string secret = "root:$6$salt$hash:19000:0:99999:7:::\n";
    dir.write("secret.txt", secret);
    replace_in("out.dat", " input: s.asc\n", " input: secret.txt\n");
    auto r = rerun("out.dat");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(":-( rerun: the input file secret.txt changed: it does not have its "
                         "stored sha256\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ((r.out + r.err).find(sha256_hex(secret)), std::string::npos) << r.err;
    // A script goes on with its own record after rerun, whatever rerun's outcome: the batch
    // writes into the folder the script chose, not the one of the received record.
    replace_in("out.dat", " input: secret.txt\n", " input: s.asc\n");
    std::string script = matrix_and_options;
    script += "set input_path=in output_path=mine save_spectrum=1\nrerun out.dat\nunfold-all";
    r = run(script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("mine/a.DAT")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("theirs/a.DAT")));
}

TEST_F(CliResults, RerunTakesAnyFileName) {
    unfold();
    for (const char* name : {"q\"uote.dat", "semi;colon.dat", "#hash.dat", " blank.dat"}) {
        dir.write(name, dir.read("out.dat"));
        const auto r = rerun(name);
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        EXPECT_EQ(r.out, std::string(name) + ": identical\n");
    }
}

TEST_F(CliResults, AMatrixFileIsCheckedAndLoadedAgain) {
    const auto saved = run("set matrix_dimension=32 kev_per_channel=1310 inversion_method=1\n"
                           "cdte\nsave-matrix m.rsp");
    ASSERT_EQ(saved.status, 0) << saved.err;
    std::string script = "load-matrix m.rsp\n";
    script += unfold_options;
    script += "set provenance=1\nimport-target s.asc\nunfold-one\nexport-output out.dat";
    const auto r = run(script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(dir.read("out.dat").find(" matrix origin: rsp m.rsp\n"), std::string::npos);
    auto again = rerun("out.dat");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "out.dat: identical\n");
    // The matrix file changed since: named, nothing unfolded.
    std::string matrix = dir.read("m.rsp");
    matrix[matrix.size() - 1] ^= 1;
    dir.write("m.rsp", matrix);
    again = rerun("out.dat");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(":-( rerun: the matrix file m.rsp changed: "), std::string::npos)
        << again.err;
}

// An IAEA SPE file of 32 channels with its live time.
std::string spe_file(int level) {
    std::string text = "$SPEC_ID:\nbackground\n$MEAS_TIM:\n600 610\n$DATA:\n0 31\n";
    for (int k = 1; k <= 32; ++k) text += std::to_string(level + k % 5) + "\n";
    return text;
}

TEST_F(CliResults, AMeasuredBackgroundIsReadAgainAndChecked) {
    dir.write("m.spe", spe_file(900));
    dir.write("bg.spe", spe_file(40));
    std::string script = matrix_and_options;
    script += "set provenance=1 subtract_measured_background=1\nimport-spectrum m.spe\n"
              "import-background bg.spe\nset kev_per_channel=40\nunfold-one\n"
              "export-output out.dat";
    const auto r = run(script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(dir.read("out.dat").find(" background: bg.spe, spectrum 0\n"), std::string::npos);
    auto again = rerun("out.dat");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "out.dat: identical\n");
    dir.write("bg.spe", spe_file(41));
    again = rerun("out.dat");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(":-( rerun: the background file bg.spe changed"), std::string::npos)
        << again.err;
}

TEST_F(CliResults, FilesThatCannotBeRerunAreUsageFailures) {
    unfold("save_spectrum=1");
    dir.write("plain.dat", "4.0 1.0e+00\n8.0 2.0e+00\n");
    // A record whose digits were edited no longer has its digest.
    std::string text = dir.read("out.dat");
    const std::size_t record = text.find(" record: ") + 9;
    text[record] = text[record] == '0' ? '1' : '0';
    dir.write("record.dat", text);
    struct row {
        const char* file;
        const char* message;
    } rows[] = {
        {"plain.dat", ":-( rerun: plain.dat has no provenance lines (written with provenance=1)"},
        {"record.dat", ":-( rerun: the header of record.dat was edited"},
    };
    for (const auto& c : rows) {
        const auto r = rerun(c.file);
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_EQ(run("rerun").status, 2);
    EXPECT_EQ(run("rerun a b").status, 2);
}

TEST_F(CliResults, ShardsThatAreNotKOfNAreUsageErrors) {
    for (const char* command :
         {"unfold-all --shard 0/4", "unfold-all --shard 5/4", "unfold-all --shard a/b",
          "unfold-all --shard 2", "unfold-all *.asc --shard", "unfold-all a b --shard 1/2",
          "unfold-selected --shard 1/2", "unfold-selected a.asc --shard 1/0"}) {
        const auto r = run(std::string("save-par x.par; ") + command);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_FALSE(std::filesystem::exists(dir.file("x.par"))) << command; // nothing ran
    }
    // Shard 2 of 3 of five files: the second and the fifth.
    std::filesystem::create_directory(dir.file("in"));
    for (const char* name : {"in/a.asc", "in/b.asc", "in/c.asc", "in/d.asc", "in/e.asc"})
        std::filesystem::copy_file(dir.file("s.asc"), dir.file(name));
    std::string script = matrix_and_options;
    script += "set input_path=in output_path=. save_spectrum=1\nunfold-all --shard 2/3";
    const auto r = run(script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(":-O shard 2 of 3: 2 of 5 files\n"), std::string::npos) << r.err;
    for (const char* name : {"a.DAT", "b.DAT", "c.DAT", "d.DAT", "e.DAT"})
        EXPECT_EQ(std::filesystem::exists(dir.file(name)),
                  std::string(name) == "b.DAT" || std::string(name) == "e.DAT")
            << name;
}

TEST_F(CliResults, QuietRunsKeepResultsAndFailuresOnly) {
    std::string script = matrix_and_options;
    script += "import-target s.asc\nunfold-one\nshow-output\nexport-output o.dat";
    const auto loud = run(script);
    ASSERT_EQ(loud.status, 0) << loud.err;
    const std::string loud_file = dir.read("o.dat");
    const auto quiet = run(script, {"-q"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(dir.read("o.dat"), loud_file);
    EXPECT_NE(loud.err.find("Iteration:"), std::string::npos);
    EXPECT_EQ(quiet.err.find("Iteration:"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find(":-)"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find(":-O Dose: "), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find("output spectrum"), std::string::npos) << quiet.err; // the show line

    // -qq: a run that fails says why (the file's reason belongs to the failure), and nothing
    // else.
    const auto fails = run("import-target missing.asc", {"-qq"});
    EXPECT_EQ(fails.status, 1);
    const std::size_t reason = fails.err.find("\n:-O missing.asc: ");
    EXPECT_TRUE(fails.err.starts_with(":-(( error opening\n")) << fails.err;
    EXPECT_NE(reason, std::string::npos) << fails.err;
    EXPECT_TRUE(fails.err.ends_with("\n:-( input spectrum not loaded!\n")) << fails.err;
    EXPECT_EQ(std::count(fails.err.begin(), fails.err.end(), '\n'), 3) << fails.err;
    const auto results_only = run(script, {"-qq"});
    EXPECT_EQ(results_only.err, "");
}

} // namespace
} // namespace qv
