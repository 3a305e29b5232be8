// Spectra of measuring instruments: the readers of the IAEA SPE, ORTEC CHN, ANSI N42.42, CSV,
// Canberra CNF, ORTEC SPC, IEC 1455, GADRAS PCF, Amptek MCA, TKA and RadiaCode files share this
// result, and import_spectrum recognises a file's format by its content (by its name where the
// content is not decisive) and reads it with its reader.
//
// Every reader is all or nothing: a whole spectrum with its metadata, or the fault that stopped
// it (no message; the caller names the file). What a reader leaves out of a spectrum it keeps
// (a calibration it cannot use) it says in a note. Nothing is allocated that the size of the input
// does not justify: a count of channels is checked against the bytes present before a vector
// is made for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers.h"
#include "model/spectrum_metadata.h"
#include "model/workspace.h"

namespace qv {

struct instrument_spectrum {
    std::vector<double> counts; // channel 1 first
    spectrum_metadata metadata;
    // What the reader left out of a spectrum it read (a calibration it could not use): protocol
    // lines, written after the line of the import.
    std::vector<std::string> notes;
    // A file with several spectra: one line for each of the others, with its index (1 = the
    // first spectrum of the file), at most 20, then one line for the rest.
    std::vector<std::string> others;
};

// A reader's result: the spectrum, or the fault that stopped the reading.
struct reader_result {
    std::optional<instrument_spectrum> spectrum;
    std::string fault;
};

reader_result reader_fault(std::string fault);

enum class instrument_format {
    spe,
    chn,
    n42,
    csv,
    cnf,
    ortec_spc,
    iec1455,
    pcf,
    amptek_mca,
    tka,
    radiacode
};

// The format by the content: the header word -1 (CHN), the first words 1 and 1 or 5 (ORTEC
// SPC), a block directory with acquisition parameters (CNF), NRPS and "DHS" or three blanks
// in whole 256-byte records (PCF), "$" sections (SPE), "<<PMCA SPECTRUM>>" (MCA), "A004"
// records (IEC 1455), an XML root ResultDataFile (RadiaCode) or any other (N42; also UTF-16
// text of either byte order behind its byte-order mark). A UTF-8 byte-order mark and leading
// white space are skipped. Where the content is none of these the name decides: "*.tka",
// "*.cnf", "*.spc", "*.pcf", "*.iec" and "*.mca" (any case) go to their readers, which name
// the fault of a file that is not one; everything else is CSV.
instrument_format recognise_format(std::string_view bytes, std::string_view name = {});
const char* format_name(instrument_format format);

// The index that asks for a file's background spectrum: in an N42 file the first spectrum of
// the class Background; the other formats' one spectrum.
inline constexpr int background_index = -1;

// Recognises the bytes and reads them with their reader. `index` picks the index-th spectrum of
// a file with several (N42, PCF, RadiaCode); 0 takes the first foreground spectrum,
// background_index the background. The other formats hold one spectrum: an index above 1 is a
// fault. Text with
// CR-only line ends is read as if they were LF. `name`, the file's name when there is one:
// a name ending in ".spe", ".chn" or ".n42" whose bytes are none of the three formats is
// refused as "not an IAEA SPE file" (ORTEC CHN, N42) rather than read as CSV.
reader_result read_instrument_spectrum(std::string_view bytes, int index,
                                       std::string_view name = {});

// The counts as an input spectrum: x = 1 ... n, y = the counts. Null after ":-(( no Mem".
spectrum_ptr counts_spectrum(const std::vector<double>& counts);

// The file at path as an input spectrum with its metadata. On success the protocol gets
// ":-) %s spectrum of %d channels, live time %g s, calibration E = %g + %g ch [+ %g ch^2] keV"
// then the reader's notes and, for a file with several spectra, a line for each of the others;
// on failure ":-( import_spectrum: PATH: FAULT" and nothing is returned.
struct imported_spectrum {
    spectrum_ptr spectrum;
    metadata_handle metadata;
};
std::optional<imported_spectrum> import_spectrum(const std::string& path, int index);

// A byte-order mark of UTF-8 text, which the text readers skip.
std::string_view skip_utf8_mark(std::string_view bytes);

// The protocol line of an imported spectrum.
std::string import_line(const spectrum_metadata& metadata, int channels);

// The calibration as kev_per_channel can hold it: the slope of a linear calibration whose
// offset is below half a channel; nothing for a quadratic one or a larger offset (or none).
std::optional<double> channel_width_of(const std::vector<double>& calibration);
// What a file's calibration is worth, over `channels` channels (channel index ch from 0; E(ch) is
// the low edge of channel ch, so E = 0 + k ch is the program's grid of k keV per channel):
//   none     the file has none;
//   unset    (0, 1) or all coefficients 0: the vendors' "no calibration", never used;
//   refused  a coefficient that is not finite, energies that do not increase over the channels
//            (a quadratic one not monotonic over the spectrum), or a mean channel width outside
//            0.01 to 100 keV: reported, not used;
//   usable   otherwise.
struct calibration_check {
    enum class kind { none, unset, refused, usable } what = kind::none;
    std::string reason; // for refused: why, in words
};
calibration_check check_calibration(const std::vector<double>& calibration, int channels);
// E(ch) of a calibration, ch counted from 0, and its slope dE/dch (keV per channel at ch).
double calibration_energy(const std::vector<double>& calibration, double ch);
double calibration_slope(const std::vector<double>& calibration, double ch);
// The calibration of an input spectrum's metadata when it is usable (see check_calibration).
const std::vector<double>* usable_calibration(const spectrum_metadata* metadata, int channels);
inline constexpr double lowest_channel_kev = 0.01, highest_channel_kev = 100.0;
// A live time that can scale a background or give a dose rate: finite, above 0, and giving a
// finite rate (3600 / t finite: a live time of 1e-320 s gives none).
bool usable_live_time(const std::optional<double>& seconds);

// "E = %g + %g ch [+ %g ch^2 ...]"
std::string calibration_text(const std::vector<double>& calibration);

// Whether a batch run reads the file as an instrument file: the names "*.spe", "*.chn",
// "*.n42", "*.xml", "*.csv", "*.cnf", "*.spc", "*.iec", "*.pcf", "*.mca" and "*.tka" (any
// case); every other file is a Target file, as always.
bool is_instrument_file_name(std::string_view path);

// The calibration of a spectrum whose first channel carries the file's channel number `first`,
// rewritten over the index 0, 1, ...: E(first + i) = c0' + c1' i + c2' i^2 + ...
std::vector<double> shift_calibration(const std::vector<double>& c, double first);

} // namespace qv
