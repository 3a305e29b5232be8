// The file of an unfolded spectrum, as batch processing writes it: an optional parameter header
// of comment lines that records the options of the unfolding, then one data line per channel,
// "%.1lf %le\n" (x, fluence) or "%.1lf %le %le\n" (x, fluence, dose spectrum).
//
// Every header line begins with the comment character of the record, written as one byte (a
// zero character writes a zero byte); texts are code page 850 (the degree sign is 0xF8).
#pragma once

#include <cstdio>
#include <string>

#include "core/smoothing_parameters.h"
#include "dose/dosis.h"
#include "files/spectrum_ascii.h"
#include "model/provenance.h"
#include "model/to_do_list.h"
#include "model/uncertainty_band.h"

namespace qv {

// The filter block of one smoothing record: "c smoothing filter / operator:" and the lines of
// its kind.
std::string filter_block_text(char c, const smoothing_parameters& p);
void write_filter_block(std::FILE* stream, char c, smoothing_parameters p);

// The parameter header for the record; dose is written only in the dose section.
std::string output_header_text(const to_do_list& record, double dose);
// Replaces the file at path by the header alone; false after the message when the record is
// missing, the file cannot be made or a write fails (the old file then stays).
bool write_output_header(const char* path, const to_do_list* record, double dose);

// Writes "%.1lf %le %le\n" per channel: x, fluence y and the dose spectrum's y of the channel.
bool write_fluence_dose(const SPECTRUM* spectrum, const dosis_struct* dosis, const char* path,
                        open_mode mode);

// The whole file of one unfolded spectrum: the header when write_parameters is set (it creates
// or truncates the file, the data follow it), then the data lines: the fluence alone when
// fluence_only is set or there is no dose (with the two "process_file:" lines that say so), else
// fluence and dose. Without a header the data are written with data_mode, which says whether
// this is the first write of the file (create or truncate, so that a second run does not append
// its data to the first run's) or a continuation. Header and data are one atomic write: the file
// holds its old contents or the whole new ones. False after the writer's message.
//
// With an uncertainty band from replicas (of the spectrum's channels) the header gets the line
// "c uncertainty: %d Poisson replicas, seed %d" at its end, and every data line two more columns,
// "%le %le": the standard deviations of fluence and dose (of the fluence alone, one column,
// when only the fluence is written). Without a band the file is exactly the one above.
//
// With the option provenance and an `origin`, the provenance lines (provenance.h) follow the
// header's last line, or, without the parameter header, stand above the data of a new file;
// without them the header is exactly the one above. An `origin` whose fit is "accepted" (the
// fit-quality gate refused it, accept_poor_fit kept it) gets the line "c fit: refused by the
// fit-quality gate (...), written as asked (accept_poor_fit=1)" there too. The header names
// MLEM ("c method: MLEM"), the noise-level stop and the lower energy limit only when those
// options are on.
bool write_output_spectrum(const char* path, const to_do_list& record, const SPECTRUM* spectrum,
                           const dosis_struct* dosis, double dose,
                           open_mode data_mode = open_mode::create_or_truncate,
                           const uncertainty_band* band = nullptr,
                           const provenance* origin = nullptr);

} // namespace qv
