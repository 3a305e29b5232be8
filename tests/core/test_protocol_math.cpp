#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/math_error.h"
#include "core/protocol.h"
#include "support/protocol_lines.h"

namespace qv {
namespace {

TEST(Protocol, NullTextAndEmptyText) {
    test::captured_protocol p;
    write_protocol(static_cast<const char*>(nullptr));
    write_protocol("");
    EXPECT_EQ(p.lines(), (std::vector<std::string>{"internal joke\n", "\n"}));
}

TEST(Protocol, LongMessagesAreNotCut) {
    test::captured_protocol p;
    const std::string text(2000, 'x');
    write_protocol(text);
    ASSERT_EQ(p.lines().size(), 1u);
    EXPECT_EQ(p.lines()[0], text + "\n");
}

TEST(Protocol, WindowSinkGetsWholeLinesInOrderFromBothThreads) {
    std::vector<std::string> seen;
    set_protocol_echo(false);
    set_protocol_window_sink([&](std::string_view line) { seen.emplace_back(line); });
    std::thread other([] {
        for (int k = 0; k < 200; ++k) write_protocolf("worker %d", k);
    });
    for (int k = 0; k < 200; ++k) write_protocolf("main %d", k);
    other.join();
    set_protocol_window_sink({});
    set_protocol_echo(true);
    ASSERT_EQ(seen.size(), 400u);
    int next_main = 0, next_worker = 0;
    for (const auto& line : seen) {
        if (line.rfind("main ", 0) == 0)
            EXPECT_EQ(line, "main " + std::to_string(next_main++) + "\n");
        else
            EXPECT_EQ(line, "worker " + std::to_string(next_worker++) + "\n");
    }
}

TEST(Protocol, CaptureHandsLinesOnTogether) {
    std::vector<std::string> seen;
    set_protocol_echo(false);
    set_protocol_window_sink([&](std::string_view line) { seen.emplace_back(line); });
    {
        protocol_capture c;
        write_protocol("a");
        write_protocol("b");
        EXPECT_TRUE(seen.empty());
    }
    set_protocol_window_sink({});
    set_protocol_echo(true);
    EXPECT_EQ(seen, (std::vector<std::string>{"a\n", "b\n"}));
}

TEST(Protocol, SeverityFromTheTextsMeaning) {
    const std::pair<const char*, severity> cases[] = {
        {":-(( no Mem", severity::failure},
        {":-( sorry, no response matrix", severity::failure},
        // SAND II's iteration line that did not improve is an ordinary step.
        {":-( Iteration: (    3,    0) chi^2/N: 1.0e+00 : no convergence", severity::progress},
        {":-) Iteration: (    3,    3) chi^2/N: 1.0e+00", severity::progress},
        {":-O SANDS-II started", severity::progress},
        {":-O Dose: 1.234e-06 [Sv] H*(10)", severity::result},
        {":-O Dose rate: 1.234e-06 [Sv/h] (live time 10 s)", severity::result},
        {"/data/spectra/a.asc", severity::result},
        {"!!!matherr: overflow in function exp", severity::result},
    };
    for (const auto& [text, level] : cases) EXPECT_EQ(severity_of(text), level) << text;
}

// What a filter sees: the severity given or derived, also for lines a capture held back and for
// the reason line of a path error (which belongs to its failure).
std::vector<std::pair<std::string, severity>> filtered;
bool record_and_drop(std::string_view line, severity level) {
    filtered.emplace_back(line, level);
    return false;
}

TEST(Protocol, EchoFilterGetsEachLinesSeverity) {
    filtered.clear();
    set_protocol_echo_filter(record_and_drop);
    write_protocol(":-O a noise stop that was not reached", severity::warning);
    {
        protocol_capture held;
        write_protocolf(severity::warning, ":-O held %d", 1);
        write_protocol(":-) held 2");
    }
    report_path_error(":-(( error opening", "x.asc", ENOENT);
    set_protocol_echo_filter(nullptr);
    const std::vector<std::pair<std::string, severity>> expected{
        {":-O a noise stop that was not reached\n", severity::warning},
        {":-O held 1\n", severity::warning},
        {":-) held 2\n", severity::progress},
        {":-(( error opening\n", severity::failure},
        {std::string(":-O x.asc: ") + std::strerror(ENOENT) + "\n", severity::failure},
    };
    EXPECT_EQ(filtered, expected);
}

TEST(Protocol, FileErrorReport) {
    test::captured_protocol p;
    report_file_error(":-( cannot open", ENOENT);
    EXPECT_EQ(p.texts(), (std::vector<std::string>{":-( cannot open",
                                                   std::string(":-(( ") + std::strerror(ENOENT)}));
}

struct math_case {
    const char* what;
    double (*call)();
    const char* message; // empty: no report
    bool zero_result;
};

const math_case math_cases[] = {
    {"log of a negative number", [] { return checked_log(-1.0); },
     "!!!matherr: domain error in function log", false},
    {"log of zero", [] { return checked_log(0.0); }, "!!!matherr: singularity in math-func log",
     false},
    {"exp overflow", [] { return checked_exp(1000.0); }, "!!!matherr: overflow in function exp",
     false},
    {"exp underflow gives 0", [] { return checked_exp(-740.0); },
     "!!!matherr: underflow in function exp", true},
    {"pow of zero to a negative power", [] { return checked_pow(0.0, -1.0); },
     "!!!matherr: singularity in math-func pow", false},
    {"sqrt of a negative number", [] { return checked_sqrt(-4.0); },
     "!!!matherr: domain error in function sqrt", false},
    {"an ordinary call", [] { return checked_exp(1.0); }, "", false},
    {"exp of a subnormal result", [] { return checked_exp(-709.0); },
     "!!!matherr: underflow in function exp", true},
    {"exp of minus infinity is exactly 0", [] { return checked_exp(-HUGE_VAL); }, "", true},
    {"exp of infinity is no overflow", [] { return checked_exp(HUGE_VAL); }, "", false},
    {"exp of a NaN", [] { return checked_exp(std::nan("")); }, "", false},
    {"exp of 0", [] { return checked_exp(0.0); }, "", false},
    {"sin of 0 is exact", [] { return checked_sin(0.0); }, "", true},
    {"tanh of a subnormal underflows", [] { return checked_tanh(1e-310); },
     "!!!matherr: underflow in function tanh", true},
    {"a NaN argument passes quietly", [] { return checked_log(std::nan("")); }, "", false},
};

TEST(MathErrors, KindsAndMessages) {
    for (const auto& c : math_cases) {
        test::captured_protocol p;
        const double r = c.call();
        if (*c.message) {
            EXPECT_EQ(p.texts(), std::vector<std::string>{c.message}) << c.what;
        } else {
            EXPECT_TRUE(p.lines().empty()) << c.what;
        }
        if (c.zero_result) {
            EXPECT_EQ(r, 0.0) << c.what;
        }
    }
}

TEST(MathErrors, OtherKinds) {
    test::captured_protocol p;
    report_math_error(5, "tan");
    report_math_error(6, "tan");
    report_math_error(9, "tan");
    EXPECT_EQ(p.texts(), (std::vector<std::string>{
                             "!!!matherr: total loss of significance in a function tan",
                             "!!!matherr: partial loss of significance in a function tan",
                             "!!!matherr: what's going on in function tan?"}));
}

TEST(MathErrorTally, FirstReportOfEachPairThenOneCountPerPair) {
    test::captured_protocol p;
    {
        math_error_tally tally(math_error_tally::scope::command);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(checked_exp(-1000.0), 0.0) << "result unchanged";
        for (int k = 0; k < 3; ++k) EXPECT_EQ(checked_pow(10.0, 400.0), HUGE_VAL);
        EXPECT_TRUE(std::isnan(checked_sqrt(-1.0)));
        report_math_error(math_singularity, "log");
        report_math_error(math_singularity, "log");
        report_math_error(math_total_loss, "tan");
        report_math_error(math_total_loss, "tan");
        // A second command tally while one is open changes nothing.
        math_error_tally nested(math_error_tally::scope::command);
        checked_exp(-1000.0);
    }
    checked_exp(-1000.0); // no tally: written
    EXPECT_EQ(
        p.texts(),
        (std::vector<std::string>{
            "!!!matherr: underflow in function exp", "!!!matherr: overflow in function pow",
            "!!!matherr: domain error in function sqrt", "!!!matherr: singularity in math-func log",
            "!!!matherr: total loss of significance in a function tan",
            "!!!matherr: underflow in function exp: 5 more times",
            "!!!matherr: overflow in function pow: 2 more times",
            "!!!matherr: singularity in function log: 1 more times",
            "!!!matherr: total loss of significance in function tan: 1 more times",
            "!!!matherr: underflow in function exp"}));
}

TEST(MathErrorTally, CommandTallyCoversEveryThreadAndFileTalliesTheirOwn) {
    test::captured_protocol p;
    math_error_tally command(math_error_tally::scope::command);
    checked_exp(-1000.0);
    std::vector<std::vector<std::string>> files(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &files] {
            test::captured_protocol file_lines;
            {
                math_error_tally per_file(math_error_tally::scope::file);
                for (int k = 0; k <= t; ++k) checked_exp(-1000.0);
            }
            files[std::size_t(t)] = file_lines.texts();
        });
    }
    threads.emplace_back([] { checked_exp(-1000.0); }); // a helper of the command
    for (auto& th : threads) th.join();
    command.close();
    EXPECT_EQ(files[0], std::vector<std::string>{"!!!matherr: underflow in function exp"});
    EXPECT_EQ(files[1],
              (std::vector<std::string>{"!!!matherr: underflow in function exp",
                                        "!!!matherr: underflow in function exp: 1 more times"}));
    EXPECT_EQ(p.texts(),
              (std::vector<std::string>{"!!!matherr: underflow in function exp",
                                        "!!!matherr: underflow in function exp: 1 more times"}));
}

} // namespace
} // namespace qv
