// Summaries of results for programs: the JSON object of one unfolding (export-summary), and a
// batch's summary.csv and summary.json, one row per file, failed files with their reason.
// docs/summary-schema.md describes every field.
#pragma once

#include <string>
#include <vector>

#include "model/provenance.h"
#include "model/to_do_list.h"

namespace qv {

// One file of a batch: its result, or the reason it has none.
struct summary_row {
    std::string file;
    provenance_handle result; // none for a file that failed
    std::string message;      // why it failed; empty for a file that went through
    // For a file whose result was refused after its unfolding ran (the fit-quality gate): how
    // the unfolding ended, so that the failed row says it too.
    provenance_handle refused = nullptr;
};

// The JSON object of one unfolding with the options of `record` that matter.
std::string unfolding_summary_json(const provenance& result, const to_do_list& record);

// summary.csv: UTF-8, one header row ("file,status,dose,sigma,dose_rate,chi2_per_n,
// iterations,message,method,stop,deviance_per_n,expected_deviance_per_n,misplaced,
// beyond_noise,fit"), then one row per file, quoted where a field needs it.
std::string summary_csv(const std::vector<summary_row>& rows);
// summary.json: the program, the options, and one object per file.
std::string summary_json(const std::vector<summary_row>& rows, const to_do_list& record);

// Writes text to path in one atomic step (the old file or the whole new one); false after
// ":-( cannot write PATH" and the system's reason.
bool write_summary_file(const std::string& path, const std::string& text);

// The name of a shard's summary: "summary-K-of-N.csv" (or .json); "summary.csv" without
// shards (n == 0).
std::string summary_file_name(int k, int n, const char* extension);

// Joins the summaries of a sharded batch: the rows of every "summary-K-of-N.csv" of dir (one N,
// every K from 1 to N) into one summary.csv text in the files' order, and, when every shard has
// its "summary-K-of-N.json", their files into one summary.json text (else `json` stays empty):
// what one run over all the files writes. False after the message when a shard is missing, a
// file is not such a summary, or shards of different N are there.
bool merge_summaries(const std::string& dir, std::string& csv, std::string& json);

} // namespace qv
