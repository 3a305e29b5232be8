#include "unfold/summary.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/atomic_file.h"
#include "core/input_file.h"
#include "core/protocol.h"
#include "unfold/provenance.h"

namespace qv {

namespace {

using json = nlohmann::ordered_json;

// The shortest text that reads back as the same double.
std::string shortest(double v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

json optional_number(const std::optional<double>& v) {
    return v ? json(*v) : json(nullptr);
}

const char* quantity_name(const to_do_list& r) {
    switch (r.dose_class) {
    case 0:
        return "H*(10)";
    case 1:
        return "H'(10,0)";
    case 3:
        return "H_x";
    default:
        return r.dose_depth == 0 ? "H_p(0.07)" : "H_p(10)";
    }
}

const char* start_name(int start_method) {
    switch (start_method) {
    case 0:
        return "SVD fit";
    case 1:
        return "inverse matrix";
    case 2:
        return "constant";
    case 3:
        return "stripping";
    default:
        return "none";
    }
}

json options_json(const to_do_list& r) {
    json o;
    o["method"] = unfold_method_option(r) == 1 ? "MLEM" : "SAND II";
    o["start"] = start_name(r.start_method);
    o["start_constant"] = r.start_constant;
    o["use_sand"] = r.use_sand != 0;
    o["max_iterations"] = r.max_iterations;
    o["forced_iterations"] = r.force_iterations ? json(r.forced_iterations) : json(nullptr);
    o["quantity"] = r.calc_dose ? json(quantity_name(r)) : json(nullptr);
    o["angles"] = {
        {"inner", r.inner_azimuth}, {"outer", r.outer_azimuth}, {"step", r.azimuth_step}};
    const std::optional<int> direction = dose_direction_option(r);
    o["dose_direction"] = direction ? json(*direction) : json(nullptr);
    o["kev_per_channel"] = r.kev_per_channel;
    o["replicas"] = replicas_option(r);
    o["replica_seed"] = replica_seed_option(r);
    return o;
}

json input_json(const provenance& p) {
    json in;
    in["path"] = p.input_path;
    in["format"] = p.input_format;
    in["sha256"] = p.input_sha256;
    in["live_time_s"] = optional_number(p.live_time);
    in["calibration_kev"] = p.calibration;
    // Only for a file calibrated from its lines (calibrate_from_lines).
    if (!p.calibration_lines.empty()) {
        json lines = json::array();
        for (const auto& [name, residual] : p.calibration_lines)
            lines.push_back({{"line", name}, {"residual_kev", residual}});
        in["calibration_lines"] = lines;
    }
    return in;
}

json matrix_json(const provenance& p) {
    json m;
    m["origin"] = p.matrix_kind.empty() ? json(nullptr) : json(p.matrix_kind);
    m["path"] = p.matrix_path.empty() ? json(nullptr) : json(p.matrix_path);
    m["options"] = p.matrix_options.empty() ? json(nullptr) : json(p.matrix_options);
    m["source_sha256"] =
        p.matrix_source_sha256.empty() ? json(nullptr) : json(p.matrix_source_sha256);
    m["dimension"] = p.matrix_dimension;
    m["sha256"] = p.matrix_sha256;
    return m;
}

json results_json(const provenance& p) {
    json r;
    r["dose_sv"] = optional_number(p.dose);
    r["sigma_sv"] = optional_number(p.sigma_dose);
    r["dose_rate_sv_per_h"] = optional_number(p.dose_rate);
    r["sigma_rate_sv_per_h"] = optional_number(p.sigma_dose_rate);
    r["chi2_per_n"] = optional_number(p.chi2_per_n);
    r["iterations"] = p.iterations;
    r["stop"] = p.stop.empty() ? json(nullptr) : json(p.stop);
    r["results_sha256"] = p.results_sha256;
    return r;
}

// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string q = "\"";
    for (char c : text) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

std::string csv_number(const std::optional<double>& v) {
    return v ? shortest(*v) : std::string();
}

const char* const csv_header = "file,status,dose,sigma,dose_rate,chi2_per_n,iterations,message\n";

// The rows of a CSV summary, each with its line feed; a quoted field may hold line breaks.
std::vector<std::string> csv_records(const std::string& text) {
    std::vector<std::string> records;
    std::string current;
    bool quoted = false;
    for (char c : text) {
        current += c;
        if (c == '"') quoted = !quoted;
        if (c == '\n' && !quoted) {
            records.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) records.push_back(current + "\n");
    return records;
}

} // namespace

std::string unfolding_summary_json(const provenance& p, const to_do_list& record) {
    json j;
    j["program"] = p.program;
    j["date"] = p.date;
    j["input"] = input_json(p);
    j["matrix"] = matrix_json(p);
    j["options"] = options_json(record);
    j["record_sha256"] = p.record_sha256;
    j["results"] = results_json(p);
    return j.dump(2) + "\n";
}

std::string summary_csv(const std::vector<summary_row>& rows) {
    std::string out = csv_header;
    for (const auto& row : rows) {
        const provenance* p = row.result.get();
        out += csv_field(row.file);
        out += p ? ",ok," : ",failed,";
        if (p) {
            out += csv_number(p->dose) + "," + csv_number(p->sigma_dose) + "," +
                   csv_number(p->dose_rate) + "," + csv_number(p->chi2_per_n) + "," +
                   std::to_string(p->iterations) + ",";
        } else {
            out += ",,,,0,";
        }
        out += csv_field(row.message);
        out += "\n";
    }
    return out;
}

std::string summary_json(const std::vector<summary_row>& rows, const to_do_list& record) {
    json j;
    j["program"] = provenance_program_line();
    j["options"] = options_json(record);
    json files = json::array();
    for (const auto& row : rows) {
        json f;
        f["file"] = row.file;
        f["status"] = row.result ? "ok" : "failed";
        f["message"] = row.message.empty() ? json(nullptr) : json(row.message);
        if (const provenance* p = row.result.get()) {
            f["input"] = input_json(*p);
            f["matrix"] = matrix_json(*p);
            f["results"] = results_json(*p);
        }
        files.push_back(std::move(f));
    }
    j["files"] = std::move(files);
    return j.dump(2) + "\n";
}

bool write_summary_file(const std::string& path, const std::string& text) {
    atomic_file f(path);
    if (!f.stream() || !f.write(text.data(), text.size()) || !f.commit()) {
        report_file_error(":-( cannot write " + path, errno);
        return false;
    }
    return true;
}

std::string summary_file_name(int k, int n, const char* extension) {
    if (n == 0) return std::string("summary.") + extension;
    return "summary-" + std::to_string(k) + "-of-" + std::to_string(n) + "." + extension;
}

namespace {

// The files of the JSON shards in file order; false when one is missing or not a summary.
bool merge_json_shards(const std::string& dir, int n, std::string& merged) {
    std::vector<json> shards;
    for (int k = 1; k <= n; ++k) {
        const std::string path = dir + "/" + summary_file_name(k, n, "json");
        std::string text;
        if (!read_whole_file(path.c_str(), text)) return false;
        json j = json::parse(text, nullptr, false);
        if (j.is_discarded() || !j.contains("files") || !j["files"].is_array()) {
            write_protocolf(":-( merge-summaries: %s is not a summary", path.c_str());
            return false;
        }
        shards.push_back(std::move(j));
    }
    json all = shards.front();
    all["files"] = json::array();
    std::size_t total = 0;
    for (const auto& s : shards) total += s["files"].size();
    for (std::size_t position = 0; position < total; ++position) {
        const json& files = shards[position % std::size_t(n)]["files"];
        const std::size_t row = position / std::size_t(n);
        if (row >= files.size()) return false;
        all["files"].push_back(files[row]);
    }
    merged = all.dump(2) + "\n";
    return true;
}

} // namespace

bool merge_summaries(const std::string& dir, std::string& merged, std::string& merged_json) {
    // The shards there: K -> path, for one N.
    std::map<int, std::string> shards;
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        int k = 0, of = 0;
        char tail[8] = {};
        if (std::sscanf(name.c_str(), "summary-%d-of-%d.%7s", &k, &of, tail) != 3 ||
            std::string(tail) != "csv" || name != summary_file_name(k, of, "csv"))
            continue;
        if (n != 0 && of != n) {
            write_protocolf(":-( merge-summaries: %s holds shards of %d and of %d files",
                            dir.c_str(), n, of);
            return false;
        }
        n = of;
        shards[k] = entry.path().string();
    }
    if (ec) {
        report_file_error(":-( merge-summaries: cannot read " + dir, ec.value());
        return false;
    }
    if (n == 0) {
        write_protocolf(":-( merge-summaries: no summary-K-of-N.csv in %s", dir.c_str());
        return false;
    }
    for (int k = 1; k <= n; ++k)
        if (!shards.count(k)) {
            write_protocolf(":-( merge-summaries: %s is missing",
                            summary_file_name(k, n, "csv").c_str());
            return false;
        }
    // Shard K holds the files at sorted positions K, K + N, ...: taking one row of each shard
    // in turn gives them in file order.
    std::vector<std::vector<std::string>> rows(std::size_t(n) + 1);
    std::size_t total = 0;
    for (int k = 1; k <= n; ++k) {
        std::string text;
        if (!read_whole_file(shards[k].c_str(), text)) {
            report_file_error(":-( merge-summaries: cannot read " + shards[k], errno);
            return false;
        }
        std::vector<std::string> records = csv_records(text);
        if (records.empty() || records.front() != csv_header) {
            write_protocolf(":-( merge-summaries: %s is not a summary", shards[k].c_str());
            return false;
        }
        records.erase(records.begin());
        total += records.size();
        rows[std::size_t(k)] = std::move(records);
    }
    merged = csv_header;
    for (std::size_t position = 0; position < total; ++position) {
        const std::size_t k = position % std::size_t(n) + 1, row = position / std::size_t(n);
        if (row >= rows[k].size()) {
            write_protocolf(":-( merge-summaries: %s has too few rows for its place",
                            shards[int(k)].c_str());
            return false;
        }
        merged += rows[k][row];
    }
    if (!merge_json_shards(dir, n, merged_json)) merged_json.clear();
    return true;
}

} // namespace qv
