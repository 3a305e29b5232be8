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
// Which shard of a run a summary holds: shard k of n over the list of files whose
// file_list_sha256 is files_sha256; n == 0: not a shard.
struct shard_mark {
    int k = 0, n = 0;
    std::string files_sha256;
};
// The digest of a run's list of files, in the run's order: each name and a zero byte.
std::string file_list_sha256(const std::vector<std::string>& files);

// summary.json: the program, the options, and one object per file; a shard's also its mark
// ("shard": {"k", "n", "files_sha256"}). A name that is not UTF-8 has each of its stray bytes
// written as the escape \udcXX.
std::string summary_json(const std::vector<summary_row>& rows, const to_do_list& record,
                         const shard_mark& shard = {});

// Writes text to path in one atomic step (the old file or the whole new one); false after
// ":-( cannot write PATH" and the system's reason. A write-protected file is not replaced.
bool write_summary_file(const std::string& path, const std::string& text);
// The CSV and JSON summaries as a pair: both new files are written out before either replaces
// its old one, so that a failed write leaves both old files. False after the message.
bool write_summary_pair(const std::string& csv_path, const std::string& csv,
                        const std::string& json_path, const std::string& json);

// The lock of a folder's summary (of shard k of n; n == 0: of summary.csv), an advisory lock on
// the file ".summary.lock" (".summary-K-of-N.lock") there, held until the object goes, which
// removes the file: two batches into one folder would each replace the other's summary. take() is
// false when another process holds it; it is true without a lock where no lock file can be made or
// the file system has no locks (the summary is then written as before).
class summary_lock {
public:
    summary_lock() = default;
    ~summary_lock();
    summary_lock(const summary_lock&) = delete;
    summary_lock& operator=(const summary_lock&) = delete;
    bool take(const std::string& dir, int k = 0, int n = 0);

private:
    int fd_ = -1;
    std::string path_;
};

// The name of a shard's summary: "summary-K-of-N.csv" (or .json); "summary.csv" without
// shards (n == 0).
std::string summary_file_name(int k, int n, const char* extension);

// Joins the summaries of a sharded batch: the rows of every "summary-K-of-N.csv" of dir (one N,
// every K from 1 to N) into one summary.csv text in the files' order, and the files of every
// "summary-K-of-N.json" into one summary.json text: what one run over all the files writes. False
// after the message when a shard is missing, a file is not such a summary, shards of different N
// are there, a JSON shard is not the shard its name says (a shard copied over another) or of
// another list of files, a CSV shard lists other files than its JSON shard, or a shard is larger
// than its rows can make it; nothing is then merged (both texts empty).
bool merge_summaries(const std::string& dir, std::string& csv, std::string& json);

} // namespace qv
