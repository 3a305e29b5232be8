// The provenance of a result: gathered when an unfolding ends, written as comment lines after
// an output file's parameter header (option provenance), and read back from such a file for a
// re-run. The lines, each after the record's comment character and a blank:
//
//   provenance
//   program: quorvane-cli 0.2.0 (commit 1798c95a2b3c)
//   date: 2027-01-02T06:40:00Z
//   input: /data/cs137.asc
//   input format: Target, read as target 0
//   input sha256: <64 hex digits>
//   live time: 300 s                          (only when the file gives one)
//   background: /data/bg.n42, spectrum 0      (only when a measured background is subtracted)
//   background sha256: <hex>
//   matrix origin: cdte kev_per_channel=1310 ...   (or "rsp PATH", "ascii PATH", "program",
//                                                    "detector histories=N seed=S PATH",
//                                                    "unknown")
//   matrix source sha256: <hex>                (rsp, ascii, detector: the file; program: its
//                                               text)
//   matrix sha256: <hex>                       (the matrix as used, 256 x 256 ...)
//   record sha256: <hex>
//   record: <1296 hex digits>                  (the 648-byte parameter record)
//   dose: D Sv, sigma S Sv                     ("none" without a dose, sigma only with replicas)
//   dose rate: R Sv/h, sigma S Sv/h            (only with a live time)
//   chi^2/N: X, iterations: N, stop: converged
//   method: MLEM                               (only when an iteration ran)
//   fit: good, deviance/N: D, expected: E, misplaced: M, beyond noise: B
//                                              (the fit-quality gate's verdict and figures,
//                                               when it assessed the result)
//   replicas: N, seed S
//   results sha256: <hex>
//
// Numbers are written with 17 significant digits, so they read back bit for bit. In the paths
// (input, background, the matrix origin) a control character is written as the escape \n, \r,
// \t or \xHH and a backslash as \\, so that every path stays on its line; they are read back.
#pragma once

#include <optional>
#include <string>

#include "dose/dosis.h"
#include "model/provenance.h"
#include "model/spectrum_metadata.h"
#include "model/to_do_list.h"
#include "model/uncertainty_band.h"
#include "model/workspace.h"
#include "unfold/sand2.h"

namespace qv {

// The program whose version line (version_line) the provenance names: "quorvane" unless the
// front end names itself ("quorvane-cli").
void set_provenance_program(const char* name);
// That program's version line: "quorvane-cli 0.2.0 (commit 1798c95a2b3c)".
std::string provenance_program_line();

// What the provenance of one unfolding is made from. `matrix_sha256` may be given when the
// caller has it already (a batch hashes its matrix once); empty: it is computed.
struct provenance_sources {
    const to_do_list* record = nullptr;
    origin_handle input;      // none: the input is not known
    origin_handle background; // the measured background's, when it is subtracted
    const spectrum_metadata* metadata = nullptr;
    matrix_handle matrix;
    origin_handle matrix_origin; // checked against matrix
    std::string matrix_sha256;
    const SPECTRUM* output = nullptr;
    const dosis_struct* dose = nullptr;
    const uncertainty_band* band = nullptr;
    sand2_outcome sand;
};
provenance gather_provenance(const provenance_sources& sources);

// The sources that a session gives every result made in it: the record, the response matrix
// with its origin and (computed here) its digest, and the measured background's origin.
provenance_sources session_sources(const to_do_list& record, const workspace_items& session);
// The result's part of the sources: the output spectrum, its dose and band, SAND II's outcome.
void set_result(provenance_sources& sources, const SPECTRUM* output, const dosis_struct* dose,
                const uncertainty_band* band, const sand2_outcome& sand);

// The digest of a result's numbers: x and y of the output spectrum, the dose spectrum's y, the
// band's two sigma columns (those that exist).
std::string results_sha256(const SPECTRUM& output, const dosis_struct* dose,
                           const uncertainty_band* band);

// The comment lines above, each ending with a line feed.
std::string provenance_text(char comment_char, const provenance& p);

// The provenance lines of an output file's text; none when it has none (or they are cut off).
std::optional<provenance> read_provenance(const std::string& file_text);

// The text of an origin as the "matrix origin" line has it.
std::string matrix_origin_text(const provenance& p);

} // namespace qv

namespace qv {

// The parameter record stored in the provenance; none when its digits are not a 648-byte
// record or its digest is not the stored one (the header was edited).
std::optional<to_do_list> stored_record(const provenance& p);

} // namespace qv
