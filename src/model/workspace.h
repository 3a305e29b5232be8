// The workspace: the current response matrix, its decomposition and the current input and
// output spectra. Items are immutable once they are in the workspace and are handed out as
// shared pointers under a short lock, so a reader keeps its copy alive while another thread
// replaces the item; a command that changes an item builds a new one and puts it in place.
#pragma once

#include <memory>
#include <mutex>

#include <optional>

#include "core/containers.h"
#include "model/energy_grid.h"
#include "model/item_origin.h"
#include "model/provenance.h"
#include "model/response_statistics.h"
#include "model/spectrum_metadata.h"
#include "model/to_do_list.h"
#include "model/uncertainty_band.h"

namespace qv {

using matrix_handle = std::shared_ptr<const matrix_inf>;
using spectrum_handle = std::shared_ptr<const SPECTRUM>;
using metadata_handle = std::shared_ptr<const spectrum_metadata>;

struct workspace_items {
    matrix_handle response_matrix;
    // The energy grid of the spectra the response matrix expects; none when it is not known.
    std::optional<energy_grid> matrix_grid;
    matrix_handle matrix_u; // after an inversion: the inverse of the response matrix
    matrix_handle matrix_v;
    spectrum_handle diagonal_w; // the singular values
    spectrum_handle input_spectrum;
    // What the instrument file of the input spectrum says about its measurement; none when the
    // input spectrum came from anywhere else.
    metadata_handle input_metadata;
    // A measured background (import-background) with what its file says, the live time above
    // all; subtracted from the input spectrum when subtract_measured_background is set.
    spectrum_handle background_spectrum;
    metadata_handle background_metadata;
    spectrum_handle output_spectrum;
    // The uncertainty of the output spectrum from replicas; none when they were not asked for.
    band_handle output_band;
    // Where the output spectrum came from and what it came to; none for an output spectrum
    // that no unfolding made.
    provenance_handle output_provenance;
    // Where the response matrix and the input spectrum came from (files, generator), for the
    // provenance of results; see item_origin.h.
    origin_handle matrix_origin;
    origin_handle input_origin;
    origin_handle background_origin;
    // The detector and the Monte Carlo standard errors of a response matrix made by the
    // detector transport (or read from a .rsp file's errors block); see response_statistics.h.
    statistics_handle matrix_statistics;
    // Whether matrix_u (with matrix_v and diagonal_w) holds an inverse or decomposition that
    // was computed, loaded or imported for the current response matrix.
    bool inverse_valid = false;
};

class workspace {
public:
    workspace_items items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // Runs f on the items under the lock; f must be short (swap pointers, not compute).
    template <class F>
    auto modify(F&& f) {
        std::lock_guard lock(mutex_);
        return f(items_);
    }

    matrix_handle response_matrix() const { return get(&workspace_items::response_matrix); }
    matrix_handle matrix_u() const { return get(&workspace_items::matrix_u); }
    matrix_handle matrix_v() const { return get(&workspace_items::matrix_v); }
    spectrum_handle diagonal_w() const { return get(&workspace_items::diagonal_w); }
    spectrum_handle input_spectrum() const { return get(&workspace_items::input_spectrum); }
    spectrum_handle output_spectrum() const { return get(&workspace_items::output_spectrum); }

    metadata_handle input_metadata() const { return get(&workspace_items::input_metadata); }
    std::optional<energy_grid> matrix_grid() const { return get(&workspace_items::matrix_grid); }

    // A new input spectrum; its metadata, if it has any, goes with it (and an old one's goes).
    void set_input_spectrum(spectrum_handle s, metadata_handle metadata = nullptr) {
        std::lock_guard lock(mutex_);
        items_.input_spectrum = std::move(s);
        items_.input_metadata = std::move(metadata);
    }
    spectrum_handle background_spectrum() const {
        return get(&workspace_items::background_spectrum);
    }
    metadata_handle background_metadata() const {
        return get(&workspace_items::background_metadata);
    }
    // A new measured background with its metadata and origin; true when it replaced one.
    bool set_background(spectrum_handle s, metadata_handle metadata,
                        origin_handle origin = nullptr) {
        std::lock_guard lock(mutex_);
        const bool had = items_.background_spectrum != nullptr;
        items_.background_spectrum = std::move(s);
        items_.background_metadata = std::move(metadata);
        items_.background_origin = std::move(origin);
        return had;
    }
    band_handle output_band() const { return get(&workspace_items::output_band); }
    // A new output spectrum, with its uncertainty and provenance if it has them (an old one's
    // go).
    void set_output_spectrum(spectrum_handle s, band_handle band = nullptr,
                             provenance_handle origin = nullptr) {
        std::lock_guard lock(mutex_);
        items_.output_spectrum = std::move(s);
        items_.output_band = std::move(band);
        items_.output_provenance = std::move(origin);
    }
    provenance_handle output_provenance() const { return get(&workspace_items::output_provenance); }

    // Releases every item.
    void clear() {
        std::lock_guard lock(mutex_);
        items_ = workspace_items{};
    }

private:
    template <class T>
    T get(T workspace_items::*member) const {
        std::lock_guard lock(mutex_);
        return items_.*member;
    }

    mutable std::mutex mutex_;
    workspace_items items_;
};

// The parameter record shared by the GUI thread and the worker: read as a copy, written
// under the lock.
class shared_record {
public:
    to_do_list get() const {
        std::lock_guard lock(mutex_);
        return record_;
    }
    void set(const to_do_list& record) {
        std::lock_guard lock(mutex_);
        record_ = record;
    }
    template <class F>
    auto modify(F&& f) {
        std::lock_guard lock(mutex_);
        return f(record_);
    }

private:
    mutable std::mutex mutex_;
    to_do_list record_;
};

} // namespace qv
