#include "respmat/detector_response.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "core/parallel.h"
#include "core/protocol.h"
#include "files/sha256.h"
#include "unfold/inversion.h"

namespace qv {

namespace {

// The stream of one block: the column in the high half, the block in the low half.
std::uint64_t stream_of(int column, long long block) {
    return (std::uint64_t(column) << 32) | std::uint64_t(block);
}

double normal_cdf(double t) {
    return 0.5 * std::erfc(-t / std::sqrt(2.0));
}

// share[I][k]: the share of a deposit in input channel k that the broadening puts into row I
// (rows of `group` channels). Rows outside +-8 sigma get nothing.
struct broadening_kernel {
    int rows = 0, channels = 0;
    std::vector<int> first, last;           // per channel k: the rows it reaches
    std::vector<std::vector<double>> share; // per channel k: rows first..last
};

broadening_kernel make_kernel(const detector_description& d, int channels, double w, int rows) {
    broadening_kernel g;
    g.rows = rows;
    g.channels = channels;
    g.first.resize(std::size_t(channels) + 1);
    g.last.resize(std::size_t(channels) + 1);
    g.share.resize(std::size_t(channels) + 1);
    const int group = channels / rows;
    const double row_kev = group * w;
    for (int k = 1; k <= channels; ++k) {
        const double e = (k - 0.5) * w;
        const double sigma = d.fwhm_kev(e) / (2.0 * std::sqrt(2.0 * std::log(2.0)));
        const int lo = std::max(1, int(std::floor((e - 8.0 * sigma) / row_kev)) + 1);
        const int hi = std::min(rows, int(std::floor((e + 8.0 * sigma) / row_kev)) + 1);
        g.first[std::size_t(k)] = lo;
        g.last[std::size_t(k)] = hi;
        auto& s = g.share[std::size_t(k)];
        for (int r = lo; r <= hi; ++r) {
            const double a = r == 1 ? 0.0 : normal_cdf(((r - 1) * row_kev - e) / sigma);
            const double b = normal_cdf((r * row_kev - e) / sigma);
            // The part below zero energy is folded back: the first row starts at -infinity.
            s.push_back(r == 1 ? b : b - a);
        }
    }
    return g;
}

// The deposition of the last command with what made it: a description that differs from the
// last one in its resolution alone is broadened again without a new transport.
struct kept_deposition {
    std::string key;
    std::shared_ptr<const detector_deposition> deposition;
};
std::mutex kept_mutex;
kept_deposition kept;

// Everything the transport's result depends on, as text (the resolution is not in it).
std::string transport_key(const detector_description& d, int channels, double w, int rows,
                          long long histories) {
    auto stuff = [](const material& m) {
        std::string t = format_text("%s %.17g", m.name.c_str(), m.density);
        for (const auto& e : m.elements) t += format_text(" %d:%.17g", e.z, e.mass_fraction);
        return t;
    };
    std::string key =
        format_text("%s %.17g %.17g|", stuff(d.crystal).c_str(), d.diameter_mm, d.length_mm);
    if (d.cuboid) key += format_text("cuboid %.17g %.17g|", d.width_mm, d.height_mm);
    for (const auto& l : d.layers)
        key += format_text("%s %s %.17g %.17g|", l.what.c_str(), stuff(l.stuff).c_str(), l.front_mm,
                           l.side_mm);
    key += format_text("%d %.17g %.17g|%d %.17g %d %lld %llu", int(d.irradiation), d.beam_angle_deg,
                       d.source_distance_mm, channels, w, rows, histories, d.seed);
    return key;
}

} // namespace

std::optional<detector_deposition> transport_deposition(const photon_transport& transport,
                                                        const deposition_request& rq) {
    detector_deposition out;
    out.channels = rq.channels;
    out.kev_per_channel = rq.kev_per_channel;
    out.columns = rq.columns;
    out.histories = rq.histories;
    out.area_cm2 = transport.source_area_cm2();
    if (rq.channels < 1 || rq.columns < 1 || rq.channels % rq.columns != 0 ||
        !(rq.kev_per_channel > 0.0) || rq.histories < 1) {
        write_protocol(":-( detector response: no grid or no histories");
        return std::nullopt;
    }
    const std::size_t size = std::size_t(rq.channels) * std::size_t(rq.columns);
    const long long blocks = (rq.histories + histories_per_block - 1) / histories_per_block;
    const long long items = blocks * rq.columns;
    const int group = rq.channels / rq.columns;
    const double bin_kev = group * rq.kev_per_channel;

    unsigned threads = rq.threads ? rq.threads : unsigned(numerics_threads());
    threads = unsigned(std::max<long long>(1, std::min<long long>(threads, items)));
    try {
        out.counts.assign(size, 0);
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return std::nullopt;
    }
    std::atomic<long long> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            // One block's counts, added to its column when the block is done: counts are whole
            // numbers, so their sum is the same whichever thread adds first.
            std::vector<std::uint32_t> block_counts(std::size_t(rq.channels), 0);
            for (;;) {
                if (rq.control && rq.control->cancelled()) return;
                const long long item = next.fetch_add(1);
                if (item >= items) return;
                const int column = int(item / blocks) + 1;
                const long long block = item % blocks;
                const long long first = block * histories_per_block;
                const long long count = std::min(histories_per_block, rq.histories - first);
                random_stream rng(rq.seed, stream_of(column, block));
                const double low = (column - 1) * bin_kev;
                for (long long h = 0; h < count; ++h) {
                    const double kev = low + rng.uniform() * bin_kev;
                    const double dep = transport.run(kev, rng).deposited_kev;
                    if (!(dep > 0.0)) continue;
                    const long long ch = (long long)(dep / rq.kev_per_channel) + 1;
                    if (ch <= rq.channels) ++block_counts[std::size_t(ch - 1)];
                }
                std::uint64_t* row = out.counts.data() + std::size_t(column - 1) * rq.channels;
                for (std::size_t k = 0; k < block_counts.size(); ++k)
                    if (block_counts[k]) {
                        std::atomic_ref<std::uint64_t>(row[k]).fetch_add(block_counts[k],
                                                                         std::memory_order_relaxed);
                        block_counts[k] = 0;
                    }
            }
        } catch (const std::bad_alloc&) {
            failed.store(true);
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::exception&) {
        // Fewer helpers: those started and the calling thread take every block.
    }
    work();
    for (auto& h : helpers) h.join();
    if (failed.load()) {
        write_protocol(":-(( no Mem");
        return std::nullopt;
    }
    if (rq.control && rq.control->cancelled()) return std::nullopt;
    return out;
}

detector_matrix broaden_deposition(const detector_deposition& dep, const detector_description& d,
                                   int rows) {
    detector_matrix m;
    const int n = dep.columns;
    if (rows < 1 || dep.channels % rows != 0) return m;
    const broadening_kernel g = make_kernel(d, dep.channels, dep.kev_per_channel, rows);
    const int group = dep.channels / rows;
    m.response = new_matrix(rows, n);
    m.errors = new_matrix(rows, n);
    if (!m.response || !m.errors) return {};
    const double histories = double(dep.histories);
    const double scale = dep.area_cm2 / group; // per unit fluence, mean per input channel
    std::vector<double> sum(std::size_t(rows) + 1), sum2(std::size_t(rows) + 1);
    for (int j = 1; j <= n; ++j) {
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(sum2.begin(), sum2.end(), 0.0);
        for (int k = 1; k <= dep.channels; ++k) {
            const std::uint64_t c = dep.count(k, j);
            if (!c) continue;
            const double p = double(c) / histories;
            const auto& s = g.share[std::size_t(k)];
            for (int r = g.first[std::size_t(k)], q = 0; r <= g.last[std::size_t(k)]; ++r, ++q) {
                sum[std::size_t(r)] += p * s[std::size_t(q)];
                sum2[std::size_t(r)] += p * s[std::size_t(q)] * s[std::size_t(q)];
            }
        }
        // Each history lands in one channel: the variance of a row's mean share is
        // (E[s^2] - E[s]^2) / N.
        for (int r = 1; r <= rows; ++r) {
            const double mean = sum[std::size_t(r)];
            const double var = std::max(0.0, sum2[std::size_t(r)] - mean * mean) / histories;
            m.response->matrix[r][j] = scale * mean;
            m.errors->matrix[r][j] = scale * std::sqrt(var);
        }
    }
    return m;
}

std::vector<double> broadened_column(const detector_deposition& dep, const detector_description& d,
                                     int column) {
    const broadening_kernel g = make_kernel(d, dep.channels, dep.kev_per_channel, dep.channels);
    std::vector<double> y(std::size_t(dep.channels) + 1, 0.0);
    for (int k = 1; k <= dep.channels; ++k) {
        const double c = double(dep.count(k, column));
        if (c == 0.0) continue;
        const auto& s = g.share[std::size_t(k)];
        for (int r = g.first[std::size_t(k)], q = 0; r <= g.last[std::size_t(k)]; ++r, ++q)
            y[std::size_t(r)] += c * s[std::size_t(q)];
    }
    return y;
}

bool detector_response_command(workspace& ws, const to_do_list& record, const std::string& path,
                               long long histories, const run_control& control, unsigned threads) {
    const auto described = read_detector_description(path);
    if (!described) return false;
    const detector_description& d = *described;
    const int channels = d.channels > 0 ? d.channels : 1024;
    const double w = d.kev_per_channel > 0.0 ? d.kev_per_channel : record.kev_per_channel;
    if (!(w > 0.0) || !std::isfinite(w)) {
        write_protocolf(":-( detector response: kev_per_channel %g is no channel width (give "
                        "kev_per_channel in %s)",
                        w, path.c_str());
        return false;
    }
    const int rows = record.matrix_dimension;
    if (rows < 1 || rows > channels || channels % rows != 0) {
        write_protocolf(":-( detector response: matrix_dimension %d does not divide the %d "
                        "channels of the grid (channels)",
                        int(rows), channels);
        return false;
    }
    const double top = channels * w;
    if (auto problem = resolution_problem(d, top, w)) {
        write_protocolf(":-( %s: %s", path.c_str(), problem->c_str());
        return false;
    }
    const long long n = histories > 0     ? histories
                        : d.histories > 0 ? d.histories
                                          : default_detector_histories;
    const unsigned team = threads ? threads : unsigned(numerics_threads());
    const auto start = std::chrono::steady_clock::now();
    const std::string key = transport_key(d, channels, w, rows, n);
    std::shared_ptr<const detector_deposition> deposition;
    {
        std::lock_guard lock(kept_mutex);
        if (kept.key == key) deposition = kept.deposition;
    }
    if (deposition) {
        write_protocolf(":-O detector response: %s, the deposition of the last run (only the "
                        "resolution changed) broadened again",
                        d.name.c_str());
    } else {
        std::optional<photon_transport> transport = photon_transport::make(d, top);
        if (!transport) return false;
        write_protocolf(":-O detector response: %s, %s field, %d columns of %g keV x %lld "
                        "histories on %u threads",
                        d.name.c_str(), irradiation_name(d.irradiation), rows,
                        w * (channels / rows), n, team);
        deposition_request rq;
        rq.channels = channels;
        rq.kev_per_channel = w;
        rq.columns = rows;
        rq.histories = n;
        rq.seed = d.seed;
        rq.threads = team;
        rq.control = &control;
        auto made = transport_deposition(*transport, rq);
        if (!made) return false;
        try {
            deposition = std::make_shared<const detector_deposition>(std::move(*made));
        } catch (const std::bad_alloc&) {
            write_protocol(":-(( no Mem");
            return false;
        }
        std::lock_guard lock(kept_mutex);
        kept = {key, deposition};
    }
    detector_matrix m = broaden_deposition(*deposition, d, rows);
    if (!m.response) {
        write_protocol(":-(( no Mem");
        return false;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const matrix_handle response = std::move(m.response);
    auto stats = std::make_shared<response_statistics>();
    stats->detector = d.name;
    stats->irradiation = irradiation_name(d.irradiation);
    stats->histories = n;
    stats->errors = std::move(m.errors);
    stats->item = response;
    // What makes the matrix again, beside the description file and its digest: the histories
    // and the seed (the thread count changes no bit).
    origin_handle origin =
        file_origin("detector", path, response, {}, 0,
                    "histories=" + std::to_string(n) + " seed=" + std::to_string(d.seed));
    ws.modify([&](workspace_items& items) {
        items.response_matrix = response;
        items.matrix_grid = energy_grid{channels, w};
        items.matrix_statistics = stats;
        items.matrix_origin = origin;
        items.inverse_valid = false;
    });
    write_protocolf(":-) detector response of %s calculated (%.1f s)", d.name.c_str(), seconds);
    if (record.inversion_method != 0) {
        if (control.cancelled()) return false;
        calc_inverse(ws, record, control.hooks());
    }
    return true;
}

} // namespace qv
