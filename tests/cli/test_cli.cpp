#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "model/to_do_list.h"
#include "shell/script.h"
#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace qv::cli {
namespace {

std::vector<std::vector<std::string>> words_of(const std::string& text) {
    std::vector<command_line> script;
    std::string error;
    EXPECT_TRUE(split_script(text, script, error)) << error;
    std::vector<std::vector<std::string>> out;
    for (auto& c : script) out.push_back(c.words);
    return out;
}

TEST(Script, WordsCommandsQuotesAndComments) {
    using W = std::vector<std::vector<std::string>>;
    struct row {
        const char* text;
        W words;
    } rows[] = {
        {"info", W{{"info"}}},
        {"  set a=1 b=2 ; print a\n\nprint b  ",
         W{{"set", "a=1", "b=2"}, {"print", "a"}, {"print", "b"}}},
        {"set comment_char=\";\"  # a comment; not a command", W{{"set", "comment_char=;"}}},
        {"load-par \"my file#1.par\"", W{{"load-par", "my file#1.par"}}},
        {"set matrix_path=\"\"", W{{"set", "matrix_path="}}},
        {"# only a comment\r\ninfo\r\n", W{{"info"}}},
        {"\tinfo\t;;; info", W{{"info"}, {"info"}}},
        // '#' starts a comment only where a word could begin
        {"import-target run#1.asc # the first run", W{{"import-target", "run#1.asc"}}},
        {"set comment_char=#", W{{"set", "comment_char=#"}}},
        {"info;# comment\ninfo", W{{"info"}, {"info"}}},
    };
    for (const auto& r : rows) EXPECT_EQ(words_of(r.text), r.words) << r.text;
    std::vector<command_line> script;
    std::string error;
    EXPECT_FALSE(split_script("info\nset a=\"open", script, error));
    EXPECT_EQ(error, "line 2: unterminated double quote");
    // A NUL byte would cut a word where it becomes a C string: refused, quoted or not.
    for (const std::string& text :
         {std::string("info\nload-matrix a.rsp\0junk", 26), std::string("load-par \"a\0b\"", 15)}) {
        script.clear();
        EXPECT_FALSE(split_script(text, script, error)) << text;
        EXPECT_EQ(error.rfind("line ", 0), 0u);
        EXPECT_NE(error.find(": NUL byte in the script"), std::string::npos) << error;
    }
}

class Cli : public ::testing::Test {
protected:
    test::temp_dir dir;
    test::cli_result run(const std::string& commands, std::vector<std::string> extra = {}) {
        extra.push_back("-c");
        extra.push_back(commands);
        return test::run_cli(dir.path().string(), extra);
    }
};

TEST_F(Cli, SaveParInAnEmptyDirectoryWritesTheFreshRecord) {
    const auto r = run("save-par a.par");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = dir.read("a.par");
    ASSERT_EQ(bytes.size(), 648u);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const unsigned char expected = k == 1 ? 0x04 : (k == 20 || k == 96 || k == 160) ? 0x34 : 0;
        EXPECT_EQ(static_cast<unsigned char>(bytes[k]), expected) << "byte " << k;
    }
    EXPECT_NE(r.err.find(":-) Parameters saved!\n"), std::string::npos);
}

TEST_F(Cli, SetSaveLoadPrintRoundTripEveryField) {
    std::string set = "set", print = "print";
    std::vector<std::pair<std::string, std::string>> expected;
    int k = 3;
    for (const auto& f : to_do_list_fields()) {
        if (f.name == "stop_sand") continue; // the stop request is not an option
        std::string value;
        const auto dot = f.name.rfind('.');
        const std::string key = dot == std::string::npos ? f.name : f.name.substr(dot + 1);
        const field_limit* limit = nullptr;
        for (const auto& l : to_do_list_limits())
            if (l.name == key) limit = &l;
        switch (f.type) {
        case field_type::real:
            value = std::to_string(k) + ".25";
            break;
        case field_type::character:
            value = "%";
            break;
        case field_type::text:
            value = "dir " + std::to_string(k);
            break;
        default:
            value = std::to_string(k % 120 + 1);
        }
        // A bounded field gets a value its control allows, a different one for each field.
        if (limit && limit->how == field_limit::rule::range)
            value = std::to_string(limit->low + k % (limit->high - limit->low + 1));
        else if (limit && limit->how == field_limit::rule::powers_of_two)
            value = std::to_string(1 << (k % 7));
        set += " " + f.name + "=\"" + value + "\"";
        print += " " + f.name;
        expected.emplace_back(f.name, value);
        ++k;
    }
    ASSERT_EQ(run(set + "\nsave-par all.par").status, 0);
    const auto r = run("load-par all.par\n" + print);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    for (const auto& [name, value] : expected) {
        // The load resets the three filter sizes to 52.
        const bool size = name.size() > 5 && name.compare(name.size() - 5, 5, ".size") == 0;
        want += name + "=" + (size ? "52" : value) + "\n";
    }
    EXPECT_EQ(r.out, want);
}

TEST_F(Cli, StartupReadsStandardParOfTheCurrentDirectory) {
    ASSERT_EQ(run("set max_iterations=321 matrix_dimension=0; save-par standard.par").status, 0);
    const auto r = run("print max_iterations matrix_dimension");
    EXPECT_EQ(r.out, "max_iterations=321\nmatrix_dimension=1024\n");
    // A parameter file named on the command line must be there.
    const auto other = run("print max_iterations", {"--par", "nonexistent.par"});
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(other.err.rfind("quorvane-cli: cannot read parameter file 'nonexistent.par': ", 0),
              0u)
        << other.err;
}

TEST_F(Cli, ProtocolLinesReachStandardErrorInOrder) {
    const auto r = run("show-input; info", {"--keep-going"});
    EXPECT_EQ(r.status, 1);
    const std::string expected = ":-( no input spectra\n"
                                 ":-) ClientMainProc: running threads will be stopped\n"
                                 ":-) ClientMainProc: all threads stopped\n"
                                 ":-) freeing matrices\n"
                                 ":-) see you later?\n";
    // Start-up says where the dose tables came from; after that the lines follow in order.
    ASSERT_GE(r.err.size(), expected.size());
    EXPECT_EQ(r.err.substr(r.err.size() - expected.size()), expected);
    EXPECT_NE(r.out.find("input_spectrum: none\n"), std::string::npos) << "--keep-going ran info";
}

TEST_F(Cli, FailureStopsTheRun) {
    const auto r = run("show-output; print use_sand");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST_F(Cli, UsageErrorsChangeNothingAndRunNothing) {
    struct row {
        const char* commands;
        const char* message;
    } rows[] = {
        {"save-par x.par; frobnicate", "quorvane-cli: line 1: unknown command 'frobnicate'\n"},
        {"save-par x.par\nset no_such_field=1",
         "quorvane-cli: line 2: set: unknown field 'no_such_field'\n"},
        {"save-par x.par; set max_iterations=ten",
         "quorvane-cli: line 1: set: value 'ten' does not fit field 'max_iterations'\n"},
        {"save-par x.par; set matrix_path=12345678901234567890123456789012345678901234567890",
         "quorvane-cli: line 1: set: value '12345678901234567890123456789012345678901234567890' "
         "does not fit field 'matrix_path'\n"},
        {"save-par", "quorvane-cli: line 1: save-par: missing operand (usage: save-par FILE)\n"},
        {"save-par x.par; print nope", "quorvane-cli: line 1: print: unknown field 'nope'\n"},
        // the limits of the notebook's controls
        {"save-par x.par; set force_iterations=1 forced_iterations=2147483647",
         "quorvane-cli: line 1: set: value '2147483647' of field 'forced_iterations' is outside "
         "1 to 50000\n"},
        {"save-par x.par; set max_iterations=0",
         "quorvane-cli: line 1: set: value '0' of field 'max_iterations' is outside 1 to 50000\n"},
        {"save-par x.par; set step_rate=3",
         "quorvane-cli: line 1: set: value '3' of field 'step_rate' is outside 1, 2, 4, 8, 16, "
         "32 or 64\n"},
        {"save-par x.par; set dose_class=4",
         "quorvane-cli: line 1: set: value '4' of field 'dose_class' is outside 0 to 3\n"},
        {"save-par x.par; set outer_azimuth=181",
         "quorvane-cli: line 1: set: value '181' of field 'outer_azimuth' is outside 0 to 180\n"},
        {"save-par x.par; set matrix_dimension=10001",
         "quorvane-cli: line 1: set: value '10001' of field 'matrix_dimension' is outside 0 to "
         "10000\n"},
        {"save-par x.par; set presmooth_sand_par.kind=10",
         "quorvane-cli: line 1: set: value '10' of field 'presmooth_sand_par.kind' is outside 0 "
         "to 9\n"},
        {"save-par x.par; set kev_per_channel=0",
         "quorvane-cli: line 1: set: value '0' of field 'kev_per_channel' is outside a finite "
         "number above 0\n"},
        {"save-par x.par; set kev_per_channel=inf",
         "quorvane-cli: line 1: set: value 'inf' of field 'kev_per_channel' is outside a finite "
         "number above 0\n"},
        {"save-par x.par; set start_constant=nan",
         "quorvane-cli: line 1: set: value 'nan' of field 'start_constant' is outside a finite "
         "number\n"},
        // the uncertainty replicas: off, or 2 to 10000
        {"save-par x.par; set replicas=1",
         "quorvane-cli: line 1: set: value '1' of field 'replicas' is outside 0 or 2 to 10000\n"},
        {"save-par x.par; set replicas=-5",
         "quorvane-cli: line 1: set: value '-5' of field 'replicas' is outside 0 or 2 to 10000\n"},
        {"save-par x.par; set replicas=10001",
         "quorvane-cli: line 1: set: value '10001' of field 'replicas' is outside 0 or 2 to "
         "10000\n"},
        // a flag of the reserved block takes 0 and 1, refused in the integers' words
        {"save-par x.par; set hstar_table=2",
         "quorvane-cli: line 1: set: value '2' of field 'hstar_table' is outside 0 to 1\n"},
        {"save-par x.par; set accept_poor_fit=-1",
         "quorvane-cli: line 1: set: value '-1' of field 'accept_poor_fit' is outside 0 to 1\n"},
        {"save-par x.par; set calibrate_from_lines=yes",
         "quorvane-cli: line 1: set: value 'yes' does not fit field 'calibrate_from_lines'\n"},
        {"save-par x.par; set response_calibration_sigma_kev=-0.5",
         "quorvane-cli: line 1: set: value '-0.5' of field 'response_calibration_sigma_kev' is "
         "outside a finite number of 0 or above\n"},
        // integer operands within the range of their type
        {"save-par x.par; basevector add 4294967297",
         "quorvane-cli: line 1: basevector: expected clear or add N\n"},
        {"save-par x.par; show-matrix response row 2147483648",
         "quorvane-cli: line 1: show-matrix: expected row N or column N after the matrix\n"},
        {"save-par x.par; integrate from=4294967297",
         "quorvane-cli: line 1: integrate: 'from=4294967297' needs an integer\n"},
    };
    for (const auto& r : rows) {
        const auto res = run(r.commands);
        EXPECT_EQ(res.status, 2) << r.commands;
        EXPECT_EQ(res.err, r.message) << r.commands;
        EXPECT_FALSE(std::filesystem::exists(dir.file("x.par"))) << "nothing ran: " << r.commands;
    }
}

TEST_F(Cli, ValuesAtTheLimitsOfTheControlsAreTaken) {
    const auto r = run("set forced_iterations=50000 max_iterations=1 step_rate=64 dose_class=3 "
                       "dose_depth=0 inner_azimuth=0 matrix_dimension=10000 kev_per_channel=1e-3 "
                       "start_constant=-1e300 strip_percent=100 dynamic_exponent=15\n"
                       "print forced_iterations step_rate matrix_dimension");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "forced_iterations=50000\nstep_rate=64\nmatrix_dimension=10000\n");
}

TEST_F(Cli, ParameterFileFailuresFailTheRun) {
    dir.write("short.par", std::string(100, '\0'));
    struct row {
        const char* commands;
        const char* message;
    } rows[] = {
        {"load-par missing.par; print max_iterations", ":-( Parameter not loaded!\n"},
        {"load-par short.par; print max_iterations", ":-( Parameter not loaded!\n"},
        {"save-par no/such/dir/a.par; print max_iterations", ":-( Parameter not saved!\n"},
    };
    for (const auto& r : rows) {
        const auto res = run(r.commands);
        EXPECT_EQ(res.status, 1) << r.commands;
        EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
        EXPECT_EQ(res.out, "") << "the run stopped: " << r.commands;
        const auto going = run(r.commands, {"--keep-going"});
        EXPECT_EQ(going.status, 1) << r.commands;
        EXPECT_EQ(going.out, "max_iterations=0\n") << r.commands;
    }
}

TEST_F(Cli, SignalsEndTheRunAfterTheCloseSequence) {
    // A matrix program that runs until it is stopped.
    dir.write("endless.txt", "for (i = 0; i >= 0; i++) x = i;\n");
    for (const auto& [number, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        const std::string err = dir.file("err.txt");
        std::filesystem::remove(err);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(99);
            std::FILE* e = std::freopen(err.c_str(), "w", stderr);
            if (!e) _exit(98);
            execl(QUORVANE_CLI, QUORVANE_CLI, "-c",
                  "set matrix_dimension=4; generate endless.txt; "
                  "save-par never.par",
                  static_cast<char*>(nullptr));
            _exit(97);
        }
        // Wait until the program runs (at most 10 s), then send the signal.
        bool running = false;
        for (int k = 0; k < 1000 && !running; ++k) {
            running = dir.read("err.txt").find(":-O generate matrix started") != std::string::npos;
            if (!running) usleep(10000);
        }
        EXPECT_TRUE(running) << dir.read("err.txt");
        kill(pid, number);
        int raw = 0;
        ASSERT_EQ(waitpid(pid, &raw, 0), pid);
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), status);
        const std::string text = dir.read("err.txt");
        // The close sequence stops the program (which says so) and releases everything.
        const std::string tail = ":-) ClientMainProc: all threads stopped\n"
                                 ":-) freeing matrices\n"
                                 ":-) see you later?\n";
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        const auto stopping = text.find(":-) ClientMainProc: running threads will be stopped\n");
        EXPECT_LT(text.find(":-O generate matrix started"), stopping);
        EXPECT_FALSE(std::filesystem::exists(dir.file("never.par"))) << "the run ended";
    }
}

TEST_F(Cli, RepeatedMathErrorsAreCountedPerCommand) {
    // The example matrix program: exp underflows for every element with i - j >= 76, 16290
    // times at dimension 256, in each of the two commands.
    dir.write("gauss.txt", "w = 2;\n"
                           "for (i = 1; i <= DIM; i++)\n"
                           "  for (j = 1; j <= DIM; j++)\n"
                           "    if (j <= i) matrix(i, j) = exp(-sqr(i - j) / (2 * w * w));\n"
                           "    else matrix(i, j) = 0;\n"
                           "packmatrix(2);\n");
    const auto r = run("set matrix_dimension=256\ngenerate gauss.txt\ngenerate gauss.txt\ninfo");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    std::vector<std::string> reports;
    std::size_t from = 0;
    for (std::size_t at; (at = r.err.find("!!!matherr", from)) != std::string::npos; from = at + 1)
        reports.push_back(r.err.substr(at, r.err.find('\n', at) - at));
    const std::vector<std::string> once = {
        "!!!matherr: underflow in function exp",
        "!!!matherr: underflow in function exp: 16289 more times"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(reports, twice);
    EXPECT_LT(r.err.find("!!!matherr: underflow in function exp\n"),
              r.err.find(":-) matrix generated\n"));
    EXPECT_NE(r.out.find("response_matrix: 128 x 128\n"), std::string::npos) << r.out;
}

TEST_F(Cli, ScriptFromStandardInputAndHelp) {
    const auto r = test::run_cli(dir.path().string(), {"-"}, "print start_method\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "start_method=0\n");
    const auto help = test::run_cli(dir.path().string(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("\n  save-par FILE                 write the parameter file\n"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("\n  show-input                    show the input spectrum\n"),
              std::string::npos);
    // Every command of the table has its line of description after its operands.
    const std::size_t first = help.out.find("commands of this build:\n");
    const std::size_t last = help.out.find("fields of the parameter record");
    ASSERT_TRUE(first != std::string::npos && last != std::string::npos && first < last);
    std::istringstream lines(help.out.substr(first, last - first));
    std::string line;
    std::getline(lines, line);
    int commands = 0;
    while (std::getline(lines, line)) {
        ++commands;
        const std::size_t gap = line.find("  ", 2);
        EXPECT_TRUE(line.rfind("  ", 0) == 0 && gap != std::string::npos &&
                    line.find_first_not_of(' ', gap) != std::string::npos)
            << line;
    }
    EXPECT_GT(commands, 30);
}

TEST_F(Cli, CdteModelIsPackedAndInverted) {
    const auto r =
        run("set matrix_dimension=256 kev_per_channel=1310 inversion_method=1; cdte; info");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto begin =
        r.err.find(":-O begin calculation matrix for CdTe 2 dimension rows:1024 columns:1024\n");
    const auto end = r.err.find(":-) CdTe matrix 2 calculated!\n");
    const auto packed = r.err.find(":-) respm_calc: response matrix packed\n");
    const auto inverted =
        r.err.find(":-) calc_inverse: matrix inverted by singular value decomposition!\n");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_LT(begin, end);
    EXPECT_LT(end, packed);
    EXPECT_LT(packed, inverted);
    EXPECT_NE(inverted, std::string::npos);
    EXPECT_NE(r.out.find("response_matrix: 256 x 256\nmatrix_u: 256 x 256\nmatrix_v: 256 x 256\n"
                         "diagonal_w: 256 channels\n"),
              std::string::npos)
        << r.out;
}

// The CdTe model at 1024 channels has a singular value that does not converge in 30 sweeps:
// the protocol says which, that it is set to 0 and the others are used; the inversion that
// follows is then true. The saved W holds that 0, and U·diag(w)·Vᵀ is still R.
TEST_F(Cli, SingularValueThatDoesNotConvergeIsNamedAndNotUsed) {
    const auto r = run("set matrix_dimension=1024 kev_per_channel=1310 inversion_method=1; cdte; "
                       "save-matrix c.rsp");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto none = r.err.find("svdcmp: No convergence in 30 SVDCMP iterations\n");
    ASSERT_NE(none, std::string::npos) << r.err;
    const auto named = r.err.find(":-O svdcmp: singular value(s) ", none);
    ASSERT_NE(named, std::string::npos) << r.err;
    const auto line_end = r.err.find('\n', named);
    const std::string line = r.err.substr(named, line_end - named);
    EXPECT_NE(line.find(" did not converge and are set to 0; the other "), std::string::npos)
        << line;
    EXPECT_TRUE(line.ends_with(" are used")) << line;
    EXPECT_LT(line_end, r.err.find(":-) calc_inverse: matrix inverted by singular value "
                                   "decomposition!\n"));
    const int k =
        std::atoi(line.c_str() + std::string_view(":-O svdcmp: singular value(s) ").size());
    ASSERT_GE(k, 1);
    ASSERT_LE(k, 1024);
    // R, U, V (12-byte headers and 1024 x 1024 doubles each), then W's header, x and y (and
    // the energy grid's trailer).
    const std::string file = dir.read("c.rsp");
    const std::size_t n = 1024, record = 12 + 8 * n * n;
    ASSERT_GE(file.size(), 16 + 3 * record + 12 + 16 * n);
    double w = 1.0;
    std::memcpy(&w, file.data() + 16 + 3 * record + 12 + 8 * n + 8 * (k - 1), 8);
    EXPECT_EQ(w, 0.0);
}

TEST_F(Cli, UnfoldingOfABaseVectorSpectrumWritesItsPlots) {
    std::filesystem::create_directory(dir.file("plots"));
    const auto r = run("set matrix_dimension=64 kev_per_channel=1310 inversion_method=1\n"
                       "cdte\nbasevector clear; basevector add 20; noise\n"
                       "set kev_per_channel=20.48 start_method=1 use_sand=1 max_iterations=20\n"
                       "set calc_dose=1 dose_class=3 view_result=1\nunfold-one; show-output",
                       {"--plots", "plots"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(":-) vector calculated deconvoluted\n"), std::string::npos);
    EXPECT_NE(r.err.find(" [Sv] H_x\n"), std::string::npos);
    const std::string csv = dir.read("plots/001.csv");
    EXPECT_EQ(csv.rfind("unfolded vector\n1,", 0), 0u) << csv.substr(0, 40);
    EXPECT_EQ(dir.read("plots/002.csv").rfind("aktuelles Ausgabespektrum\n", 0), 0u);
    EXPECT_NE(dir.read("plots/002.svg").find("<svg"), std::string::npos);
}

TEST_F(Cli, PlotsDirectoryIsMadeAndUnwritablePlotsFailTheirCommand) {
    const std::string make = "set matrix_dimension=16 kev_per_channel=1310\ncdte\n"
                             "basevector clear; basevector add 3\nshow-input; print use_sand";
    const auto made = run(make, {"--plots", "a/b/plots"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(dir.read("a/b/plots/001.csv").rfind("aktuelles Eingabespektrum\n1,", 0), 0u);
    EXPECT_EQ(made.out, "use_sand=0\n");
    // A plot directory below a plain file cannot be made: the show request fails.
    dir.write("plain", "x");
    const auto failed = run(make, {"--plots", "plain/plots"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find(":-( cannot write plain/plots/001.csv"), std::string::npos)
        << failed.err;
    EXPECT_EQ(failed.out, "") << "the failed show request stopped the run";
}

// A stop request made between commands is dropped; the next unfolding runs all its forced
// iterations instead of stopping after the first.
TEST_F(Cli, StopRequestBetweenCommandsIsDropped) {
    const auto r = run("set matrix_dimension=64 kev_per_channel=1310 inversion_method=1\n"
                       "cdte\nbasevector clear; basevector add 20\n"
                       "set kev_per_channel=20.48 start_method=2 start_constant=1 use_sand=1\n"
                       "set force_iterations=1 forced_iterations=2000 max_iterations=2000\n"
                       "stop-sand\nunfold-one");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(":-O no iteration running: stop request dropped\n"), std::string::npos);
    EXPECT_NE(r.err.find(" Iteration: ( 2000,"), std::string::npos);
    EXPECT_EQ(r.err.find("Iteration: ( 2001,"), std::string::npos);
    EXPECT_EQ(r.err.find("stopped on request"), std::string::npos);
}

// A dose that cannot be computed fails the command, with its refusal once and no dose line:
// H_p(10) over angles past the table, an empty angle range, a broken table.
TEST_F(Cli, RefusedDoseFailsTheCommandWithoutADoseLine) {
    dir.write("unit.txt", "for (i = 1; i <= DIM; i++) for (j = 1; j <= DIM; j++)\n"
                          "  if (i == j) matrix(i, j) = 1; else matrix(i, j) = 0.01;\n");
    const std::string unfold = "set matrix_dimension=64 inversion_method=0\ngenerate unit.txt\n"
                               "basevector clear; basevector add 20\n"
                               "set kev_per_channel=20.48 start_method=2 start_constant=1\n"
                               "set use_sand=1 max_iterations=20 calc_dose=1 azimuth_step=1\n";
    const auto refused =
        run(unfold + "set dose_class=2 dose_depth=1 inner_azimuth=0 outer_azimuth=180\n"
                     "unfold-one\n"
                     "set dose_class=0 dose_depth=1 inner_azimuth=90 outer_azimuth=60\nunfold-one",
            {"--keep-going"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(":-( calc_dosis: angles 0 to 180 degrees lie outside the table (0 "
                               "to 75 degrees)\n"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(
                  ":-( calc_dosis: inner angle 90 degrees lies above outer angle 60 degrees\n"),
              std::string::npos);
    EXPECT_EQ(refused.err.find("Dose:"), std::string::npos) << refused.err;

    const auto inside = run(unfold + "set dose_class=2 dose_depth=1 outer_azimuth=75\nunfold-one");
    EXPECT_EQ(inside.status, 0) << inside.err;
    EXPECT_NE(inside.err.find(":-O Dose: "), std::string::npos);

    dir.write("kermaair.dat", ""); // an empty table in the current directory is read first
    const auto broken = run(unfold + "set dose_class=0 dose_depth=1 outer_azimuth=180\nunfold-one");
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find(":-( calc_dosis: no table for kermaair.dat loaded\n"),
              std::string::npos)
        << broken.err;
    std::size_t lookups = 0;
    for (std::size_t at = 0; (at = broken.err.find("Kerma Tabelle nicht", at)) != std::string::npos;
         ++at)
        ++lookups;
    EXPECT_EQ(lookups, 1u);
    EXPECT_EQ(broken.err.find("Dose:"), std::string::npos);
}

TEST_F(Cli, ExportBandWritesTheBandOfTheReplicas) {
    dir.write("unit.txt", "for (i = 1; i <= DIM; i++) for (j = 1; j <= DIM; j++)\n"
                          "  if (i == j) matrix(i, j) = 1; else matrix(i, j) = 0.01;\n");
    const std::string unfold = "set matrix_dimension=64 inversion_method=0\ngenerate unit.txt\n"
                               "basevector clear; basevector add 20; noise\n"
                               "set kev_per_channel=20.48 start_method=2 start_constant=1\n"
                               "set use_sand=1 max_iterations=20 calc_dose=1 azimuth_step=1\n"
                               "set dose_class=0 dose_depth=1 outer_azimuth=180\n";
    const auto none = run(unfold + "unfold-one\nexport-band none.txt");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(":-( no uncertainty computed\n"), std::string::npos) << none.err;
    EXPECT_EQ(none.err.find("uncertainty:"), std::string::npos);

    const std::string with = unfold + "set replicas=20 replica_seed=7\nunfold-one\n";
    ASSERT_EQ(run(with + "export-band a.txt").status, 0);
    const auto second = run(with + "export-band b.txt\nset replicas=0\nsave-par off.par");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find(":-O Dose uncertainty: "), std::string::npos);
    EXPECT_NE(second.err.find(" [Sv] (1 sigma, 20 replicas, "), std::string::npos);
    const std::string band = dir.read("a.txt");
    EXPECT_EQ(band, dir.read("b.txt")) << "the same seed, the same band";
    std::istringstream lines(band);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "# x fluence sigma_fluence dose sigma_dose no_spread energy_keV (1 sigma of 20 "
                    "Poisson replicas, seed 7; no_spread 1: all replicas alike, no sigma)");
    int rows = 0;
    while (std::getline(lines, line)) {
        std::istringstream numbers(line);
        double v[8];
        int count = 0;
        while (count < 8 && numbers >> v[count]) ++count;
        EXPECT_EQ(count, 7) << line;
        EXPECT_TRUE(v[5] == 0.0 || v[5] == 1.0) << line;
        EXPECT_TRUE(v[5] == 0.0 || v[2] == 0.0) << "a marked bin has no sigma: " << line;
        // kev_per_channel 20.48, x = 1 ... 64: the middle of each bin.
        EXPECT_DOUBLE_EQ(v[6], (rows + 0.5) * 20.48) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 64);
    // set replicas=0 writes the marker and zeros, nothing else of the reserved block.
    const std::string par = dir.read("off.par");
    ASSERT_EQ(par.size(), 648u);
    EXPECT_EQ(par.substr(480, 4), "QVX1");
    EXPECT_EQ(par.substr(484, 4), std::string(4, '\0'));
    EXPECT_EQ(par.substr(488, 4), std::string("\x07\0\0\0", 4));
    EXPECT_EQ(par.substr(492, 40), std::string(40, '\0'));
}

TEST_F(Cli, PlotsDirectoryGetsCsvPerShowRequest) {
    // No input spectrum can be made by the commands of this build alone, so show the
    // diagonal of W without one and check that no file is written for a failed request.
    std::filesystem::create_directory(dir.file("plots"));
    const auto r = run("show-w", {"--plots", "plots"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("plots")));
}

} // namespace
} // namespace qv::cli
