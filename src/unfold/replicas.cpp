#include "unfold/replicas.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "core/parallel.h"
#include "core/protocol.h"
#include "files/c_locale.h"
#include "files/spectrum_ascii.h"
#include "unfold/covariance.h"
#include "unfold/response_draw.h"
#include "unfold/sand2.h"

namespace qv {

namespace {

// log k! for k >= 0: a table for small k, the Stirling series above (as in PTRS).
double log_factorial(double k) {
    static const double table[10] = {0.0,
                                     0.0,
                                     0.69314718055994530942,
                                     1.79175946922805500081,
                                     3.17805383034794561964,
                                     4.78749174278204599425,
                                     6.57925121201010099506,
                                     8.52516136106541430017,
                                     10.60460290274525022842,
                                     12.80182748008146961121};
    if (k < 10) return table[int(k)];
    const double k1 = k + 1.0;
    const double inv2 = 1.0 / (k1 * k1);
    return (k1 - 0.5) * std::log(k1) - k1 + 0.91893853320467274178 +
           (1.0 / 12.0 - (1.0 / 360.0 - (1.0 / 1260.0) * inv2) * inv2) / k1;
}

// Welford's running mean and sum of squared deviations, in the order of the replicas.
struct running_moments {
    std::vector<double> mean, m2;
    explicit running_moments(std::size_t n = 0) : mean(n, 0.0), m2(n, 0.0) {}
    void add(const double* v, int count) {
        const double inv = 1.0 / count;
        for (std::size_t i = 0; i < mean.size(); ++i) {
            const double d = v[i] - mean[i];
            mean[i] += d * inv;
            m2[i] += d * (v[i] - mean[i]);
        }
    }
    std::vector<double> sigma(int count) const {
        std::vector<double> s(m2.size());
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::sqrt(m2[i] / (count - 1));
        return s;
    }
};

} // namespace

std::uint64_t replica_stream_seed(std::int32_t seed, int replica) {
    std::uint64_t z = (std::uint64_t(std::uint32_t(seed)) << 32) | std::uint32_t(replica);
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double poisson_sampler::uniform() {
    return double(engine_() >> 11) * 0x1.0p-53;
}

double poisson_sampler::draw(double mean) {
    if (mean < 10.0) {
        const double limit = std::exp(-mean);
        double count = 0.0, product = uniform();
        while (product > limit) {
            count += 1.0;
            product *= uniform();
        }
        return count;
    }
    const double slam = std::sqrt(mean), loglam = std::log(mean);
    const double b = 0.931 + 2.53 * slam;
    const double a = -0.059 + 0.02483 * b;
    const double inv_alpha = 1.1239 + 1.1328 / (b - 3.4);
    const double vr = 0.9277 - 3.6224 / (b - 2.0);
    for (;;) {
        const double u = uniform() - 0.5;
        const double v = uniform();
        const double us = 0.5 - std::fabs(u);
        const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
        if (us >= 0.07 && v <= vr) return k;
        if (k < 0.0 || (us < 0.013 && v > us)) continue;
        if (std::log(v) + std::log(inv_alpha) - std::log(a / (us * us) + b) <=
            -mean + k * loglam - log_factorial(k))
            return k;
    }
}

namespace {

void draw_counts(poisson_sampler& sampler, const vector_inf& counts, vector_inf& out) {
    for (int i = 1; i <= counts.count; ++i) {
        const double c = counts.vector[i];
        out.vector[i] = c > 0.0 && std::isfinite(c) ? sampler.draw(c) : 0.0;
    }
}

// A copy of the spectrum whose counts are drawn by the sampler; null when there is no memory.
spectrum_handle drawn_copy(poisson_sampler& sampler, const SPECTRUM& measured) {
    spectrum_ptr copy = new_spectrum(measured.channels);
    if (!copy || !copy_spectrum(&measured, copy.get())) return nullptr;
    draw_counts(sampler, *measured.vect_y, *copy->vect_y);
    return copy;
}

// A standard normal number from two uniform ones (Box and Muller's first number).
double standard_normal(poisson_sampler& sampler) {
    const double u = 1.0 - sampler.uniform(); // in (0, 1]
    const double v = sampler.uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586477 * v);
}

// The inputs of replica r: the measured spectrum drawn, and when the measured background is
// subtracted the background drawn too, independently, after the spectrum from the same
// generator (so that the spectrum's draws are those of a run without background). With an
// efficiency sigma s the replica's efficiency 1 + s z follows (z standard normal, drawn again
// while the efficiency would be below 0.05), in `efficiency`; 1 without. False when there is
// no memory.
bool replica_inputs(const unfold_inputs& in, const to_do_list& parameters, std::int32_t seed,
                    int replica, unfold_inputs& out, double& efficiency, double& shift_kev) {
    poisson_sampler sampler(replica_stream_seed(seed, replica));
    out = in;
    out.input_spectrum = drawn_copy(sampler, *in.input_spectrum);
    if (!out.input_spectrum) return false;
    if (subtract_measured_background_option(parameters) && in.background_spectrum &&
        in.background_spectrum->vect_y) {
        out.background_spectrum = drawn_copy(sampler, *in.background_spectrum);
        if (!out.background_spectrum) return false;
    }
    efficiency = 1.0;
    if (const double s = response_efficiency_sigma_option(parameters); s > 0.0) do
            efficiency = 1.0 + s * standard_normal(sampler);
        while (efficiency < 0.05);
    // A calibration sigma: the replica's calibration is off by s z keV (z after the efficiency's).
    shift_kev = 0.0;
    if (const double s = response_calibration_sigma_kev_option(parameters); s > 0.0) {
        shift_kev = s * standard_normal(sampler);
        unfold_inputs drawn = out;
        if (!shifted_inputs(drawn, parameters, shift_kev, out)) return false;
    }
    return true;
}

} // namespace

void draw_replica(const vector_inf& counts, std::int32_t seed, int replica, vector_inf& out) {
    poisson_sampler sampler(replica_stream_seed(seed, replica));
    draw_counts(sampler, counts, out);
}

bool write_band_file(const std::string& path, const uncertainty_band& band, char comment_char) {
    atomic_file f(path);
    bool ok = open_text_file(f);
    if (ok) {
        c_numeric_scope c_numbers;
        const char c = comment_char != 0 ? comment_char : '#';
        // The bin's energy in keV closes each line where the dose's calibration is known.
        const double k = band.kev_per_channel;
        const bool energies = k > 0.0 && band.x.size() >= 2;
        const double width = energies ? (band.x[1] - band.x[0]) * k : 0.0;
        ok =
            f.print("%c x fluence sigma_fluence dose sigma_dose no_spread%s (1 sigma of %d Poisson "
                    "replicas, seed %d; no_spread 1: all replicas alike, no sigma)\n",
                    c, energies ? " energy_keV" : "", band.replicas, band.seed);
        if (ok && band.has_parts)
            ok = f.print("%c dose sigma parts [Sv]: counting_and_background %e "
                         "response_parameters %e total %e\n",
                         c, band.sigma_counting, band.sigma_response_parameters,
                         band.sigma_total_dose);
        for (std::size_t i = 0; ok && i < band.x.size(); ++i) {
            ok = f.print("%e %e %e %e %e %d", band.x[i], band.fluence[i], band.sigma_fluence[i],
                         band.dose[i], band.sigma_dose[i],
                         i < band.no_spread.size() ? int(band.no_spread[i]) : 0);
            if (ok && energies) ok = f.print(" %e", band.x[i] * k - width / 2.0);
            ok = ok && f.print("\n");
        }
        ok = f.commit() && ok;
    }
    if (!ok) write_protocolf(":-( band file %s not written", path.c_str());
    return ok;
}

std::string uncertainty_parts_line(const uncertainty_band& band) {
    const double d = std::fabs(band.total_dose);
    auto percent = [d](double s) { return d != 0.0 ? 100.0 * s / d : 0.0; };
    return format_text(":-O Dose uncertainty parts (1 sigma): counting and background %.2f %%, "
                       "response parameters %.2f %%, total %.2f %%",
                       percent(band.sigma_counting), percent(band.sigma_response_parameters),
                       percent(band.sigma_total_dose));
}

std::string uncertainty_line(const uncertainty_band& band) {
    const double percent =
        band.total_dose != 0.0 ? 100.0 * band.sigma_total_dose / std::fabs(band.total_dose) : 0.0;
    return format_text(":-O Dose uncertainty: %7.3e [Sv] (1 sigma, %d replicas, %.1f %%)",
                       band.sigma_total_dose, band.replicas, percent);
}

namespace {

// The replicas of one block, unfolded: their stages and records, in replica order.
struct replica_block {
    int first = 0, count = 0;
    std::vector<unfold_stage> stages;
    std::vector<to_do_list> pars;
    std::vector<double> efficiency; // each replica's drawn efficiency of the response (1: none)
    std::vector<double> shift_kev;  // and its drawn calibration offset (0: none)
    bool ok = true;                 // every replica was prepared and given its starting values
    bool finished = true;           // the iteration ended by its rules (not stopped, not closed)
};

// Draws replicas [first, first + count) of the measured spectrum and unfolds them: the
// preparation and starting values one by one, then the iteration of all of them together, a
// block per pass over R. Runs on any thread; the replicas' own messages are not the user's and
// are dropped.
void unfold_replica_block(replica_block& block, const unfold_inputs& in,
                          const to_do_list& parameters, run_control& control) {
    const std::int32_t seed = replica_seed_option(parameters);
    block.stages.resize(block.count);
    block.pars.assign(block.count, parameters);
    block.efficiency.assign(block.count, 1.0);
    block.shift_kev.assign(block.count, 0.0);
    silent_ui quiet;
    std::vector<sand2_spectrum> iterated;
    protocol_capture replicas_messages;
    for (int k = 0; k < block.count && block.ok; ++k) {
        unfold_inputs replica;
        block.ok = replica_inputs(in, parameters, seed, block.first + k, replica,
                                  block.efficiency[k], block.shift_kev[k]);
        if (!block.ok) break;
        unfold_stage& st = block.stages[k];
        bool refused = false;
        block.ok = prepare_unfolding(1, replica, block.pars[k], quiet, st, refused) &&
                   starting_values(1, problem_of(st, in), block.pars[k], st.output->vect_y.get(),
                                   quiet, control);
        if (block.ok && block.pars[k].use_sand && st.gross)
            iterated.push_back({st.gross.get(), st.gross_sigma.get(), st.output->vect_y.get(), 0, 0,
                                st.background.get()});
        else if (block.ok && block.pars[k].use_sand)
            iterated.push_back({st.P->vect_y.get(), st.sigma.get(), st.output->vect_y.get()});
    }
    if (block.ok && !iterated.empty())
        block.finished = iterate_block(iterated, block.stages.front(), block.pars.front(), control);
    replicas_messages.discard();
}

// The replicas' results, taken in replica order whatever order the blocks end in: the running
// moments of the fluence, dose spectrum and total dose, and the progress lines.
class replica_accumulator {
public:
    // `measured_dose`: the measured spectrum's total dose, for the part of the response's
    // parameters (0 without a dose).
    // `slope`: the measured dose's change per keV of calibration offset, for the parts.
    replica_accumulator(int total, int n, bool with_dose, const dose_tables* tables,
                        double measured_dose = 0.0, double slope = 0.0)
        : total_(total), n_(n), with_dose_(with_dose), tables_(tables),
          measured_dose_(measured_dose), slope_(slope), fluence(n),
          dose_spectrum(with_dose ? n : 0), total_dose(1), counting_dose(1), parameters_dose(1) {}

    enum class added { all, halted, failed };
    // Adds the replicas of a block that follows the ones added so far, one by one, with a
    // progress line at every tenth of all replicas (every replica when there are fewer than ten);
    // halted, with the replicas before it added, when `halt` says so before a replica; failed after
    // the message when a replica has no usable result.
    template <class Halt>
    added add(const replica_block& block, Halt halt) {
        for (int k = 0; k < block.count; ++k) {
            if (halt()) return added::halted;
            const unfold_stage& st = block.stages[k];
            if (st.output->channels != n_) {
                write_protocol(":-( uncertainty replicas not unfolded: no uncertainty computed");
                return added::failed;
            }
            const int seen = done_ + 1;
            // A drawn efficiency e scales the response: the same fit with the fluence / e (MLEM
            // and the dose are linear in it, the fold is the same).
            const double e = block.efficiency.empty() ? 1.0 : block.efficiency[k];
            std::vector<double> phi(st.output->vect_y->vector.data(),
                                    st.output->vect_y->vector.data() + n_);
            if (e != 1.0)
                for (double& v : phi) v /= e;
            fluence.add(phi.data(), seen);
            replica_fluence.insert(replica_fluence.end(), phi.begin(), phi.end());
            if (with_dose_) {
                dosis_ptr D;
                {
                    // The dose calculation's notes on a replica are those the user has seen on
                    // the unfolding itself: not repeated per replica.
                    protocol_capture replica_notes;
                    D = compute_dose(block.pars[k], *st.output, tables_);
                    replica_notes.discard();
                }
                if (!D) {
                    write_protocol(":-( uncertainty replicas: no dose of a replica: no "
                                   "uncertainty computed");
                    return added::failed;
                }
                std::vector<double> d(D->p_dosis_sp->vect_y->vector.data(),
                                      D->p_dosis_sp->vect_y->vector.data() + n_);
                if (e != 1.0)
                    for (double& v : d) v /= e;
                dose_spectrum.add(d.data(), seen);
                // The calibration's part to first order: the dose's slope times the offset.
                const double shift = block.shift_kev.empty() ? 0.0 : block.shift_kev[k];
                const double scaled = D->total_dose / e;
                const double counted = D->total_dose - shift * slope_;
                const double parameter_only = (measured_dose_ + shift * slope_) / e;
                total_dose.add(&scaled, seen);
                counting_dose.add(&counted, seen);
                parameters_dose.add(&parameter_only, seen);
            }
            done_ = seen;
            if (total_ < 10) {
                // Fewer replicas than tenths: one line per replica.
                write_protocolf(":-O uncertainty replicas: %d %% (%d of %d)",
                                int(100LL * done_ / total_), done_, total_);
                continue;
            }
            while (tenths_ < 10 && 10LL * done_ >= (tenths_ + 1LL) * total_) {
                ++tenths_;
                write_protocolf(":-O uncertainty replicas: %d %% (%d of %d)", 10 * tenths_, done_,
                                total_);
            }
        }
        return added::all;
    }

    int done() const { return done_; }

private:
    const int total_, n_;
    const bool with_dose_;
    const dose_tables* tables_;
    const double measured_dose_, slope_;

public:
    // total_dose holds every part drawn; counting_dose the replicas' doses without the drawn
    // response (the counts and the background), parameters_dose the measured dose with the
    // drawn response alone.
    running_moments fluence, dose_spectrum, total_dose, counting_dose, parameters_dose;
    std::vector<double> replica_fluence; // replica after replica

private:
    int done_ = 0, tenths_ = 0;
};

// Replicas per block for `team` threads: on one thread a tenth of them, so that the progress
// lines come as they are done; on several, one block per thread (in as many rounds as blocks
// of at most 32 need), so that the threads end together. At most 32, so that the work vectors
// of a block stay small.
int replicas_per_block(int total, int team) {
    if (team <= 1) return std::clamp((total + 9) / 10, 1, 32);
    const int rounds = (total + 32 * team - 1) / (32 * team);
    return std::clamp((total + team * rounds - 1) / (team * rounds), 1, 32);
}

} // namespace

namespace {

// How a run of replica blocks ended.
enum class blocks_end { all_added, failed, not_added };

// The loop over the blocks of replicas: `unfold(block)` for every block, concurrently, one block
// per thread of the team, each on its thread alone (a replica's numbers do not depend on its
// block or thread); `add(block)` for every block in block order, on the calling thread (so that
// what it writes reaches the protocol as from one thread), as soon as the block and those
// before it have ended. `unfold` says by the block's ok and finished whether it ended well;
// `add` returns all, halted or failed. No block is begun after one failed or while `halted()`
// (a stop request, closing), and none is added after one that was not added in full.
template <class Unfold, class Add, class Halted>
blocks_end run_replica_blocks(int total, Unfold unfold, Add add, Halted halted) {
    const int team = numerics_team_size(total, 1);
    const int per_block = replicas_per_block(total, team);
    const int blocks = (total + per_block - 1) / per_block;
    std::vector<replica_block> results(blocks);
    std::vector<unsigned char> ended(blocks, 0);
    std::mutex order;
    int next_to_add = 0;
    std::atomic<bool> failed{false}, out_of_memory{false};
    bool not_added = false; // a replica without a usable result, reported by add
    auto run_block = [&](int b) {
        replica_block& block = results[b];
        block.first = b * per_block;
        block.count = std::min(per_block, total - block.first);
        if (!failed.load() && !halted()) {
            try {
                unfold(block);
            } catch (const std::bad_alloc&) {
                out_of_memory.store(true);
                block.ok = false;
            }
        } else {
            block.ok = false;
        }
        if (!block.ok || !block.finished) failed.store(true);
        const std::lock_guard lock(order);
        ended[b] = 1;
    };
    const std::thread::id caller = std::this_thread::get_id();
    auto add_ended = [&] {
        for (;;) {
            {
                const std::lock_guard lock(order);
                if (next_to_add == blocks || !ended[next_to_add]) return;
            }
            replica_block& ready = results[next_to_add];
            if (!failed.load()) {
                const auto result = add(ready);
                if (result != replica_accumulator::added::all) failed.store(true);
                if (result == replica_accumulator::added::failed) not_added = true;
            }
            ready = replica_block(); // its vectors are no longer needed
            ++next_to_add;
        }
    };
    numerics_steps plan;
    plan.steps = 1;
    plan.chunk_count = blocks;
    plan.serial = [&](int, int& first, int& end) {
        first = 0;
        end = blocks;
        return true;
    };
    plan.work = [&](int, int b) {
        run_block(b);
        if (std::this_thread::get_id() == caller) add_ended();
    };
    run_numerics_steps(team, plan);
    add_ended();
    if (out_of_memory.load()) throw std::bad_alloc();
    return not_added       ? blocks_end::not_added
           : failed.load() ? blocks_end::failed
                           : blocks_end::all_added;
}

// The band of the measured spectrum's results from the replicas' moments.
band_handle make_band(replica_accumulator& sums, int total, std::int32_t seed,
                      const SPECTRUM& output, const dosis_struct* dose,
                      const to_do_list& parameters, const dose_tables* tables) {
    const int n = output.channels;
    auto band = std::make_shared<uncertainty_band>();
    band->replicas = total;
    band->seed = seed;
    band->x.assign(output.vect_x->vector.data(), output.vect_x->vector.data() + n);
    band->fluence.assign(output.vect_y->vector.data(), output.vect_y->vector.data() + n);
    band->sigma_fluence = sums.fluence.sigma(total);
    band->no_spread.resize(n);
    for (int i = 0; i < n; ++i) band->no_spread[i] = sums.fluence.m2[i] == 0.0;
    band->has_dose = dose != nullptr;
    if (dose) {
        const vector_inf& d = *dose->p_dosis_sp->vect_y;
        band->dose.assign(d.vector.data(), d.vector.data() + n);
        band->sigma_dose = sums.dose_spectrum.sigma(total);
        band->total_dose = dose->total_dose;
        band->kev_per_channel = dose->kev_per_channel;
        band->sigma_total_dose = sums.total_dose.sigma(total)[0];
        band->mean_total_dose = sums.total_dose.mean[0];
        if (response_efficiency_sigma_option(parameters) > 0.0 ||
            response_calibration_sigma_kev_option(parameters) > 0.0) {
            band->has_parts = true;
            band->sigma_counting = sums.counting_dose.sigma(total)[0];
            band->sigma_response_parameters = sums.parameters_dose.sigma(total)[0];
        }
    } else {
        band->dose.assign(n, 0.0);
        band->sigma_dose.assign(n, 0.0);
    }
    band->replica_fluence = std::move(sums.replica_fluence);
    add_dose_quantities(*band, parameters, tables, output);
    return band;
}

} // namespace

band_handle uncertainty_replicas(const unfold_inputs& in, const to_do_list& parameters,
                                 const dose_tables* tables, const SPECTRUM& output,
                                 const dosis_struct* dose, run_control& control) {
    const int total = replicas_option(parameters);
    if (total < 2 || !in.input_spectrum || !in.input_spectrum->vect_y) return nullptr;
    const iteration_scope running(control); // a stop request made now is for the replicas
    const vector_inf& measured = *in.input_spectrum->vect_y;
    int unusable = 0;
    for (int i = 1; i <= measured.count; ++i)
        if (!(measured.vector[i] >= 0.0)) ++unusable;
    if (unusable > 0)
        write_protocolf(":-( uncertainty: %d channels with a negative or undefined count: their "
                        "replicas are 0",
                        unusable);

    // The resolution is not drawn: said, so that its sigma is not taken for a part of the band.
    if (response_resolution_sigma_option(parameters) > 0.0)
        write_protocol(":-( uncertainty: the resolution sigma is not drawn: the band holds no "
                       "part of the response's resolution");
    // With a calibration sigma s, the measured spectrum unfolded at +s and -s keV: the dose's
    // slope per keV, which parts the replicas' doses into counting and calibration.
    double slope = 0.0;
    if (const double s = response_calibration_sigma_kev_option(parameters); s > 0.0 && dose) {
        double up = 0.0, down = 0.0;
        if (!shifted_dose(in, parameters, tables, s, control, up) ||
            !shifted_dose(in, parameters, tables, -s, control, down)) {
            if (control.cancelled()) return nullptr;
            write_protocol(":-( uncertainty: the spectrum shifted by the calibration sigma could "
                           "not be unfolded: no uncertainty computed");
            return nullptr;
        }
        slope = (up - down) / (2.0 * s);
    }
    replica_accumulator sums(total, output.channels, dose != nullptr, tables,
                             dose ? dose->total_dose : 0.0, slope);
    // A stop request or closing: no block starts, no replica is added any more.
    auto halted = [&control] { return control.cancelled() || control.stop_sand.load() != 0; };
    const blocks_end end = run_replica_blocks(
        total, [&](replica_block& block) { unfold_replica_block(block, in, parameters, control); },
        [&](const replica_block& block) { return sums.add(block, halted); }, halted);

    if (control.cancelled() || end == blocks_end::not_added) return nullptr;
    if (end == blocks_end::failed) {
        if (control.take_stop_request())
            write_protocolf(":-( uncertainty replicas stopped on request after %d of %d: no "
                            "uncertainty computed",
                            sums.done(), total);
        else
            write_protocol(":-( uncertainty replicas not unfolded: no uncertainty computed");
        return nullptr;
    }
    return make_band(sums, total, replica_seed_option(parameters), output, dose, parameters,
                     tables);
}

} // namespace qv
