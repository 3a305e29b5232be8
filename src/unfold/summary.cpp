#include "unfold/summary.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/input_file.h"
#include "core/protocol.h"
#include "files/sha256.h"
#include "unfold/provenance.h"

namespace qv {

namespace {

using json = nlohmann::ordered_json;

// The version of the summaries' layout (docs/summary-schema.md): 2 added how the unfolding ended
// and the fit-quality gate's verdict.
constexpr int summary_schema = 2;

// The shortest text that reads back as the same double.
std::string shortest(double v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

json optional_number(const std::optional<double>& v) {
    return v ? json(*v) : json(nullptr);
}

// ---- names that are not UTF-8 ----------------------------------------------------------------
//
// A file name is bytes: one from an old system (code page 850, Latin-1) is not UTF-8, and the
// JSON writer cannot take it. Each byte that is not part of a UTF-8 character is written as the
// escape \udcXX (XX the byte), the lone low surrogate by which Python keeps such bytes in a
// name (os.fsencode gives the bytes back). While the object is built such a byte stands for a
// character of its own, the private-use character U+10FF00 + XX, which the dump turns into the
// escape and the reading of a shard turns back.

constexpr unsigned byte_mark_base = 0x10FF00;

// The length of the UTF-8 character at text[at], 0 when the byte there does not begin one.
std::size_t utf8_length(const std::string& text, std::size_t at) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned c = b(0);
    const std::size_t left = text.size() - at;
    const auto follows = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return follows(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!follows(1) || !follows(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0; // a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!follows(1) || !follows(2) || !follows(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0; // beyond U+10FFFF
        return 4;
    }
    return 0;
}

void append_utf8(std::string& out, unsigned code) {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
}

// The text with each byte that is not UTF-8 replaced by its mark.
std::string marked(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = utf8_length(text, at);
        if (n == 0) {
            append_utf8(out, byte_mark_base + static_cast<unsigned char>(text[at]));
            ++at;
        } else {
            out.append(text, at, n);
            at += n;
        }
    }
    return out;
}

// Whether text[at] begins a mark (F4 8F BE/BF xx: U+10FF80 to U+10FFFF); its byte in *byte.
bool mark_at(const std::string& text, std::size_t at, unsigned char* byte) {
    if (at + 4 > text.size() || static_cast<unsigned char>(text[at]) != 0xF4 ||
        static_cast<unsigned char>(text[at + 1]) != 0x8F)
        return false;
    const unsigned c2 = static_cast<unsigned char>(text[at + 2]),
                   c3 = static_cast<unsigned char>(text[at + 3]);
    if ((c2 != 0xBE && c2 != 0xBF) || (c3 & 0xC0) != 0x80) return false;
    *byte = static_cast<unsigned char>(((c2 & 0x03) << 6) | (c3 & 0x3F));
    return true;
}

// A marked text back as the bytes it stands for.
std::string unmarked(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned char byte = 0;
        if (mark_at(text, at, &byte)) {
            out += char(byte);
            at += 4;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// The dumped JSON text with each mark written as its escape.
std::string escape_marks(const std::string& dumped) {
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t at = 0; at < dumped.size();) {
        unsigned char byte = 0;
        if (mark_at(dumped, at, &byte)) {
            out += format_text("\\udc%02x", byte);
            at += 4;
        } else {
            out += dumped[at++];
        }
    }
    return out;
}

// A JSON text read back: each escape \udc80 to \udcff that does not end a surrogate pair is
// turned into the mark of its byte, so that the parser takes it.
std::string marks_of_escapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false, after_high = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (!in_string) {
            in_string = c == '"';
            out += c;
            ++at;
            continue;
        }
        if (c == '"') {
            in_string = false;
            after_high = false;
            out += c;
            ++at;
            continue;
        }
        if (c != '\\' || at + 1 >= text.size()) {
            after_high = false;
            out += c;
            ++at;
            continue;
        }
        if (text[at + 1] != 'u' || at + 6 > text.size()) {
            after_high = false;
            out.append(text, at, 2);
            at += 2;
            continue;
        }
        unsigned code = 0;
        const auto r = std::from_chars(text.data() + at + 2, text.data() + at + 6, code, 16);
        const bool hex = r.ec == std::errc() && r.ptr == text.data() + at + 6;
        if (hex && !after_high && code >= 0xDC80 && code <= 0xDCFF) {
            append_utf8(out, byte_mark_base + (code & 0xFF));
        } else {
            out.append(text, at, 6);
        }
        after_high = hex && code >= 0xD800 && code <= 0xDBFF;
        at += 6;
    }
    return out;
}

// A text field of the summaries (names, messages), written as it is where it is UTF-8.
json text(const std::string& value) {
    return json(marked(value));
}

// The JSON text of an object, with its names escaped where they are not UTF-8.
std::string dumped(const json& j) {
    return escape_marks(j.dump(2)) + "\n";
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
    in["path"] = text(p.input_path);
    in["format"] = text(p.input_format);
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
    m["path"] = p.matrix_path.empty() ? json(nullptr) : text(p.matrix_path);
    m["options"] = p.matrix_options.empty() ? json(nullptr) : text(p.matrix_options);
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
    r["stop"] = p.stop.empty() ? json(nullptr) : text(p.stop);
    r["method"] = p.method.empty() ? json(nullptr) : text(p.method);
    r["deviance_per_n"] = optional_number(p.deviance_per_n);
    r["expected_deviance_per_n"] = optional_number(p.expected_deviance_per_n);
    r["misplaced"] = optional_number(p.misplaced_share);
    r["beyond_noise"] = optional_number(p.beyond_noise_share);
    r["fit"] = p.fit.empty() ? json(nullptr) : text(p.fit);
    r["results_sha256"] = p.results_sha256;
    if (p.sigma_counting && p.sigma_response_parameters)
        r["sigma_parts_sv"] = {{"counting_and_background", *p.sigma_counting},
                               {"response_parameters", *p.sigma_response_parameters},
                               {"total", optional_number(p.sigma_dose)}};
    if (!p.dose_quantities.empty()) {
        // The doses of several quantities from the one set of replicas, with their covariance
        // and correlation (row q against the quantities in the list's order).
        json list = json::array();
        for (const provenance::dose_quantity& q : p.dose_quantities)
            list.push_back({{"quantity", q.name},
                            {"dose_sv", q.dose},
                            {"sigma_sv", q.sigma},
                            {"covariance_sv2", q.covariance},
                            {"correlation", q.correlation}});
        r["dose_quantities"] = list;
    }
    return r;
}

// A shard's summary.json says which shard it is, of how many, over which list of files, so that
// merge-summaries finds a shard copied over another or one of another run.
void add_shard_mark(json& j, const shard_mark& shard) {
    if (shard.n <= 0) return;
    j["shard"] = {{"k", shard.k}, {"n", shard.n}, {"files_sha256", shard.files_sha256}};
}

std::string quoted(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// Whether a spreadsheet would take a text beginning so for a formula (=, +, -, @) or strip its
// first character (a tab, a carriage return); a text beginning with ' is counted too, so that
// the neutralised field stays one that can be told apart.
bool spreadsheet_would_read(const std::string& text) {
    return !text.empty() && std::strchr("=+-@\t\r'", text.front()) != nullptr;
}

// One CSV text field: quoted when it holds a comma, a quote or a line break. A file named
// "=HYPERLINK(...)" or "+1+cmd.asc" would become a formula where a laboratory opens the summary
// in a spreadsheet: a field that begins as spreadsheet_would_read says is written with a leading
// ', inside quotes ("'=HYPERLINK(...)"), which a spreadsheet shows as text. Taking one leading '
// off a field that begins with one gives the text back.
std::string csv_field(const std::string& text) {
    if (spreadsheet_would_read(text)) return quoted("'" + text);
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    return quoted(text);
}

std::string csv_number(const std::optional<double>& v) {
    return v ? shortest(*v) : std::string();
}

const char* const csv_header = "file,status,dose,sigma,dose_rate,chi2_per_n,iterations,message,"
                               "method,stop,deviance_per_n,expected_deviance_per_n,misplaced,"
                               "beyond_noise,fit\n";

// The columns after the message: how the unfolding ended and the fit-quality gate's verdict.
std::string ending_fields(const provenance* p) {
    if (!p) return ",,,,,,,";
    return "," + csv_field(p->method) + "," + csv_field(p->stop) + "," +
           csv_number(p->deviance_per_n) + "," + csv_number(p->expected_deviance_per_n) + "," +
           csv_number(p->misplaced_share) + "," + csv_number(p->beyond_noise_share) + "," +
           csv_field(p->fit);
}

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
    j["schema"] = summary_schema;
    j["program"] = text(p.program);
    j["date"] = text(p.date);
    j["input"] = input_json(p);
    j["matrix"] = matrix_json(p);
    j["options"] = options_json(record);
    j["record_sha256"] = p.record_sha256;
    j["results"] = results_json(p);
    return dumped(j);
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
        } else if (const provenance* r = row.refused.get()) {
            out += ",,," + csv_number(r->chi2_per_n) + "," + std::to_string(r->iterations) + ",";
        } else {
            out += ",,,,0,";
        }
        out += csv_field(row.message);
        out += ending_fields(p ? p : row.refused.get());
        out += "\n";
    }
    return out;
}

std::string summary_json(const std::vector<summary_row>& rows, const to_do_list& record,
                         const shard_mark& shard) {
    json j;
    j["schema"] = summary_schema;
    j["program"] = provenance_program_line();
    j["options"] = options_json(record);
    json files = json::array();
    for (const auto& row : rows) {
        json f;
        f["file"] = text(row.file);
        f["status"] = row.result ? "ok" : "failed";
        f["message"] = row.message.empty() ? json(nullptr) : text(row.message);
        if (const provenance* p = row.result.get()) {
            f["input"] = input_json(*p);
            f["matrix"] = matrix_json(*p);
            f["results"] = results_json(*p);
        } else if (const provenance* r = row.refused.get()) {
            f["results"] = results_json(*r);
        }
        files.push_back(std::move(f));
    }
    j["files"] = std::move(files);
    add_shard_mark(j, shard);
    return dumped(j);
}

std::string file_list_sha256(const std::vector<std::string>& files) {
    sha256 h;
    for (const std::string& name : files) h.add(name.c_str(), name.size() + 1);
    return h.digest();
}

namespace {

// The reason a summary file may not be replaced, or 0: a write-protected file stays as it is, as
// every other writer of the program keeps its file.
int refusal_of(const std::string& path) {
    return may_replace(path) ? 0 : EACCES;
}

} // namespace

bool write_summary_file(const std::string& path, const std::string& text) {
    if (const int refused = refusal_of(path)) {
        report_file_error(":-( cannot write " + path, refused);
        return false;
    }
    atomic_file f(path);
    if (!f.stream() || !f.write(text.data(), text.size()) || !f.commit()) {
        report_file_error(":-( cannot write " + path, f.error());
        return false;
    }
    return true;
}

bool write_summary_pair(const std::string& csv_path, const std::string& csv,
                        const std::string& json_path, const std::string& json_text) {
    for (const std::string* path : {&csv_path, &json_path})
        if (const int refused = refusal_of(*path)) {
            report_file_error(":-( cannot write " + *path, refused);
            return false;
        }
    // Both new files are written out and made durable before either takes its place, so that a
    // full disk or a failed write leaves both old files.
    atomic_file c(csv_path), j(json_path);
    for (auto [file, path, data] : {std::tuple{&c, &csv_path, &csv}, {&j, &json_path, &json_text}})
        if (!file->stream() || !file->write(data->data(), data->size()) || !file->prepare()) {
            report_file_error(":-( cannot write " + *path, file->error());
            return false;
        }
    // What is left can fail only in naming a file that is written out already.
    if (!c.commit()) {
        report_file_error(":-( cannot write " + csv_path, c.error());
        return false;
    }
    if (!j.commit()) {
        report_file_error(":-( cannot write " + json_path, j.error());
        return false;
    }
    return true;
}

std::string summary_file_name(int k, int n, const char* extension) {
    if (n == 0) return std::string("summary.") + extension;
    return "summary-" + std::to_string(k) + "-of-" + std::to_string(n) + "." + extension;
}

// ---- the lock of a folder's summary ----------------------------------------------------------

summary_lock::~summary_lock() {
    if (fd_ < 0) return;
    // The lock file goes before the lock: a batch that opened it meanwhile finds, once it has
    // the lock, that the name is no longer its file's, and takes a new one.
    ::unlink(path_.c_str());
    ::close(fd_);
}

bool summary_lock::take(const std::string& dir, int k, int n) {
    const std::string name = summary_file_name(k, n, "csv");
    const std::string path =
        (dir.empty() ? std::string(".") : dir) + "/." + name.substr(0, name.size() - 4) + ".lock";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Opened for reading, which a lock needs no more than, so that the batches of other
        // users of a shared folder take the same lock; its mode is the umask's.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        // A folder where no lock file can be made is one where no summary can be written
        // either: the batch says so when it writes them.
        if (fd < 0) return true;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int reason = errno;
            ::close(fd);
            // A file system without locks: the run goes on as it did before there were locks.
            return reason != EWOULDBLOCK;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd_ = fd;
            path_ = path;
            return true;
        }
        ::close(fd); // the file of a batch that ended meanwhile: its name is gone
    }
    return true;
}

// ---- merging the summaries of shards ---------------------------------------------------------

namespace {

// A shard holds the rows of the files of one run's shard: at most this many, each at most
// max_row_bytes in the JSON summary. A larger file is not one that a batch wrote, and reading it
// whole would take memory without bound.
constexpr std::size_t max_shard_rows = 1000000;
constexpr std::size_t max_row_bytes = 64 * 1024;
constexpr std::uint64_t max_csv_bytes = std::uint64_t(max_shard_rows) * 1024;

// The text of a shard's file, at most limit bytes; false after the message.
bool read_shard(const std::string& path, std::uint64_t limit, std::string& text) {
    std::uint64_t size = 0;
    file_ptr f = open_regular_file(path.c_str(), &size);
    if (!f) {
        report_file_error(":-( merge-summaries: cannot read " + path, errno);
        return false;
    }
    if (size > limit) {
        write_protocolf(":-( merge-summaries: %s is too large for a summary of its rows (%llu "
                        "bytes, at most %llu)",
                        shown_path(path).c_str(), static_cast<unsigned long long>(size),
                        static_cast<unsigned long long>(limit));
        return false;
    }
    if (!read_stream_bounded(f.get(), std::size_t(limit), text) || text.size() != size) {
        write_protocolf(":-( merge-summaries: %s cannot be read whole", shown_path(path).c_str());
        return false;
    }
    return true;
}

// The first field of a CSV record (the file), as the writer was given it.
std::string csv_file_of(const std::string& record) {
    std::string field;
    if (record.empty() || record.front() != '"') return record.substr(0, record.find(','));
    for (std::size_t at = 1; at < record.size(); ++at) {
        if (record[at] == '"') {
            if (at + 1 < record.size() && record[at + 1] == '"') {
                field += '"';
                ++at;
                continue;
            }
            break;
        }
        field += record[at];
    }
    if (field.size() >= 2 && field.front() == '\'' && spreadsheet_would_read(field.substr(1)))
        field.erase(0, 1);
    return field;
}

// The JSON shards of dir in file order, each checked against its CSV shard; false after the
// message naming the shard that is missing, not a summary, another shard's or of another list.
bool merge_json_shards(const std::string& dir, int n,
                       const std::vector<std::vector<std::string>>& csv_rows, std::string& merged) {
    std::vector<json> shards;
    std::string list_sha256;
    for (int k = 1; k <= n; ++k) {
        const std::string path = dir + "/" + summary_file_name(k, n, "json");
        const std::vector<std::string>& rows = csv_rows[std::size_t(k)];
        std::string bytes;
        if (!read_shard(path, (rows.size() + 1) * max_row_bytes, bytes)) return false;
        json j = json::parse(marks_of_escapes(bytes), nullptr, false);
        bytes.clear();
        if (j.is_discarded() || !j.is_object() || !j.contains("files") || !j["files"].is_array()) {
            write_protocolf(":-( merge-summaries: %s is not a summary", shown_path(path).c_str());
            return false;
        }
        const json* mark = j.contains("shard") ? &j["shard"] : nullptr;
        if (!mark || !mark->is_object() || !mark->value("k", json()).is_number_integer() ||
            !mark->value("n", json()).is_number_integer() ||
            !mark->value("files_sha256", json()).is_string()) {
            write_protocolf(":-( merge-summaries: %s does not say which shard it is",
                            shown_path(path).c_str());
            return false;
        }
        const long long mk = (*mark)["k"], mn = (*mark)["n"];
        if (mk != k || mn != n) {
            write_protocolf(":-( merge-summaries: %s holds shard %lld of %lld",
                            shown_path(path).c_str(), mk, mn);
            return false;
        }
        const std::string digest = (*mark)["files_sha256"];
        if (k == 1) list_sha256 = digest;
        if (digest != list_sha256) {
            write_protocolf(":-( merge-summaries: %s is a shard of another list of files than %s",
                            shown_path(path).c_str(), summary_file_name(1, n, "json").c_str());
            return false;
        }
        // The CSV shard of the same K lists the same files.
        const json& files = j["files"];
        bool same = files.size() == rows.size();
        for (std::size_t r = 0; same && r < rows.size(); ++r)
            same = files[r].is_object() && files[r].value("file", json()).is_string() &&
                   unmarked(files[r]["file"].get<std::string>()) == csv_file_of(rows[r]);
        if (!same) {
            write_protocolf(":-( merge-summaries: %s and %s do not list the same files",
                            shown_path(path).c_str(), summary_file_name(k, n, "csv").c_str());
            return false;
        }
        shards.push_back(std::move(j));
    }
    json all = shards.front();
    all.erase("shard");
    all["files"] = json::array();
    std::vector<std::string> names;
    std::size_t total = 0;
    for (const auto& s : shards) total += s["files"].size();
    for (std::size_t position = 0; position < total; ++position) {
        const json& files = shards[position % std::size_t(n)]["files"];
        const std::size_t row = position / std::size_t(n);
        if (row >= files.size()) {
            write_protocolf(
                ":-( merge-summaries: %s has too few rows for its place",
                (dir + "/" + summary_file_name(int(position % std::size_t(n)) + 1, n, "json"))
                    .c_str());
            return false;
        }
        names.push_back(unmarked(files[row]["file"].get<std::string>()));
        all["files"].push_back(files[row]);
    }
    if (file_list_sha256(names) != list_sha256) {
        write_protocolf(":-( merge-summaries: the shards of %s do not hold the files of their list "
                        "(sha256 %s)",
                        shown_path(dir).c_str(), list_sha256.c_str());
        return false;
    }
    merged = dumped(all);
    return true;
}

bool merge_shards(const std::string& dir, std::string& merged, std::string& merged_json) {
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
                            shown_path(dir).c_str(), n, of);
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
        write_protocolf(":-( merge-summaries: no summary-K-of-N.csv in %s",
                        shown_path(dir).c_str());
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
        if (!read_shard(shards[k], max_csv_bytes, text)) return false;
        std::vector<std::string> records = csv_records(text);
        if (records.empty() || records.front() != csv_header) {
            write_protocolf(":-( merge-summaries: %s is not a summary",
                            shown_path(shards[k]).c_str());
            return false;
        }
        records.erase(records.begin());
        if (records.size() > max_shard_rows) {
            write_protocolf(":-( merge-summaries: %s holds %zu rows, more than a shard may (%zu)",
                            shown_path(shards[k]).c_str(), records.size(), max_shard_rows);
            return false;
        }
        total += records.size();
        rows[std::size_t(k)] = std::move(records);
    }
    merged = csv_header;
    for (std::size_t position = 0; position < total; ++position) {
        const std::size_t k = position % std::size_t(n) + 1, row = position / std::size_t(n);
        if (row >= rows[k].size()) {
            write_protocolf(":-( merge-summaries: %s has too few rows for its place",
                            shown_path(shards[int(k)]).c_str());
            return false;
        }
        merged += rows[k][row];
    }
    return merge_json_shards(dir, n, rows, merged_json);
}

} // namespace

bool merge_summaries(const std::string& dir, std::string& merged, std::string& merged_json) {
    merged.clear();
    merged_json.clear();
    try {
        if (merge_shards(dir, merged, merged_json)) return true;
    } catch (const std::bad_alloc&) {
        write_protocolf(":-(( no Mem: merge-summaries: the summaries of %s",
                        shown_path(dir).c_str());
    }
    merged.clear();
    merged_json.clear();
    return false;
}

} // namespace qv
