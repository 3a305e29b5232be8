#include "files/instrument_spectrum.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "core/input_file.h"
#include "core/protocol.h"
#include "files/amptek_mca_file.h"
#include "files/byte_io.h"
#include "files/chn_file.h"
#include "files/cnf_file.h"
#include "files/csv_spectrum.h"
#include "files/iec1455_file.h"
#include "files/n42_file.h"
#include "files/ortec_spc_file.h"
#include "files/pcf_file.h"
#include "files/radiacode_file.h"
#include "files/spe_file.h"
#include "files/text_words.h"
#include "files/tka_file.h"

namespace qv {

namespace {

std::string_view skip_bom_and_blanks(std::string_view bytes) {
    bytes = skip_utf8_mark(bytes);
    std::size_t k = 0;
    while (k < bytes.size() &&
           (bytes[k] == ' ' || bytes[k] == '\t' || bytes[k] == '\r' || bytes[k] == '\n'))
        ++k;
    return bytes.substr(k);
}

// UTF-16 text behind its byte-order mark, either byte order, whose first character that is not
// blank is '<': XML, which the N42 reader hands to the XML library as it is.
bool utf16_xml(std::string_view bytes) {
    const bool little = bytes.substr(0, 2) == "\xFF\xFE", big = bytes.substr(0, 2) == "\xFE\xFF";
    if (!little && !big) return false;
    for (std::size_t k = 2; k + 1 < bytes.size(); k += 2) {
        const char low = little ? bytes[k] : bytes[k + 1];
        const char high = little ? bytes[k + 1] : bytes[k];
        if (high != 0) return false;
        if (low == ' ' || low == '\t' || low == '\r' || low == '\n') continue;
        return low == '<';
    }
    return false;
}

// The format that a file's name claims by its extension, if it claims one of the three with a
// recognisable content, and the fault for a file that is not of it.
struct claimed_format {
    const char* extension;
    instrument_format format;
    const char* fault;
};
constexpr claimed_format claimed_formats[] = {
    {".spe", instrument_format::spe, "not an IAEA SPE file"},
    {".chn", instrument_format::chn, "not an ORTEC CHN file"},
    {".n42", instrument_format::n42, "not an N42 file"},
};

// The formats a name decides when the content does not: the reader then names the fault.
struct named_format {
    const char* extension;
    instrument_format format;
};
constexpr named_format named_formats[] = {
    {".tka", instrument_format::tka},       {".cnf", instrument_format::cnf},
    {".spc", instrument_format::ortec_spc}, {".pcf", instrument_format::pcf},
    {".iec", instrument_format::iec1455},   {".mca", instrument_format::amptek_mca},
};

bool several_spectra(instrument_format format) {
    return format == instrument_format::n42 || format == instrument_format::pcf ||
           format == instrument_format::radiacode;
}

bool text_format(instrument_format format) {
    switch (format) {
    case instrument_format::spe:
    case instrument_format::csv:
    case instrument_format::tka:
    case instrument_format::iec1455:
    case instrument_format::amptek_mca:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string_view skip_utf8_mark(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return bytes;
}

reader_result reader_fault(std::string fault) {
    reader_result r;
    r.fault = std::move(fault);
    return r;
}

instrument_format recognise_format(std::string_view bytes, std::string_view name) {
    // CHN: the header's first word is -1, little-endian.
    if (bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xFF)
        return instrument_format::chn;
    if (ortec_spc_mark(bytes)) return instrument_format::ortec_spc;
    if (cnf_mark(bytes)) return instrument_format::cnf;
    if (pcf_mark(bytes)) return instrument_format::pcf;
    if (utf16_xml(bytes)) return instrument_format::n42;
    const std::string_view text = skip_bom_and_blanks(bytes);
    if (!text.empty() && text.front() == '$') return instrument_format::spe;
    if (text.substr(0, 17) == "<<PMCA SPECTRUM>>") return instrument_format::amptek_mca;
    if (text.substr(0, 4) == "A004") return instrument_format::iec1455;
    if (!text.empty() && text.front() == '<')
        return radiacode_root(text) ? instrument_format::radiacode : instrument_format::n42;
    // The name, where the content is not decisive: a TKA file reads as one column of numbers,
    // and a binary file cut short before its mark is refused by its own reader.
    for (const named_format& n : named_formats)
        if (ends_with_case(name, n.extension)) return n.format;
    return instrument_format::csv;
}

const char* format_name(instrument_format format) {
    switch (format) {
    case instrument_format::spe:
        return "SPE";
    case instrument_format::chn:
        return "CHN";
    case instrument_format::n42:
        return "N42";
    case instrument_format::csv:
        return "CSV";
    case instrument_format::cnf:
        return "CNF";
    case instrument_format::ortec_spc:
        return "ORTEC SPC";
    case instrument_format::iec1455:
        return "IEC 1455";
    case instrument_format::pcf:
        return "PCF";
    case instrument_format::amptek_mca:
        return "MCA";
    case instrument_format::tka:
        return "TKA";
    case instrument_format::radiacode:
        return "RadiaCode";
    }
    return "";
}

reader_result read_instrument_spectrum(std::string_view bytes, int index, std::string_view name) {
    const instrument_format format = recognise_format(bytes, name);
    if (format == instrument_format::csv)
        for (const claimed_format& c : claimed_formats)
            if (ends_with_case(name, c.extension)) return reader_fault(c.fault);
    if (index < 0 && index != background_index)
        return reader_fault("no spectrum with a negative index");
    if (!several_spectra(format) && index > 1)
        return reader_fault(format_text("the file holds one spectrum, not %d", index));
    // Text whose lines end in CR alone (no LF anywhere) is read with LF in their place.
    std::string lf_text;
    if (text_format(format) && bytes.find('\n') == std::string_view::npos &&
        bytes.find('\r') != std::string_view::npos) {
        lf_text.assign(bytes);
        for (char& c : lf_text)
            if (c == '\r') c = '\n';
        bytes = lf_text;
    }
    switch (format) {
    case instrument_format::spe:
        return read_spe_spectrum(bytes);
    case instrument_format::chn: {
        byte_source in(bytes);
        return read_chn_spectrum(in);
    }
    case instrument_format::n42:
        return read_n42_spectrum(bytes, index);
    case instrument_format::csv:
        return read_csv_spectrum(bytes);
    case instrument_format::cnf:
        return read_cnf_spectrum(bytes);
    case instrument_format::ortec_spc:
        return read_ortec_spc_spectrum(bytes);
    case instrument_format::iec1455:
        return read_iec1455_spectrum(bytes);
    case instrument_format::pcf:
        return read_pcf_spectrum(bytes, index);
    case instrument_format::amptek_mca:
        return read_amptek_mca_spectrum(bytes);
    case instrument_format::tka:
        return read_tka_spectrum(bytes);
    case instrument_format::radiacode:
        return read_radiacode_spectrum(bytes, index);
    }
    return reader_fault("unknown format");
}

spectrum_ptr counts_spectrum(const std::vector<double>& counts) {
    if (counts.empty() || counts.size() > std::size_t(INT32_MAX)) return nullptr;
    const auto n = std::int32_t(counts.size());
    spectrum_ptr s = new_spectrum(n);
    if (!s) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    for (std::int32_t i = 1; i <= n; ++i) {
        s->vect_x->vector[i] = double(i);
        s->vect_y->vector[i] = counts[std::size_t(i - 1)];
    }
    return s;
}

std::string calibration_text(const std::vector<double>& c) {
    // Terms of zero above the linear one are left out.
    std::size_t terms = c.size();
    while (terms > 2 && c[terms - 1] == 0.0) --terms;
    std::string text = "E =";
    for (std::size_t k = 0; k < terms; ++k) {
        if (k > 0) text += " +";
        text += format_text(" %g", c[k]);
        if (k == 1) text += " ch";
        if (k >= 2) text += format_text(" ch^%zu", k);
    }
    return text;
}

std::string import_line(const spectrum_metadata& m, int channels) {
    std::string line = format_text(":-) %s spectrum of %d channels", m.format.c_str(), channels);
    if (m.live_time)
        line += format_text(", live time %g s", *m.live_time);
    else
        line += ", live time unknown";
    if (m.calibration.empty())
        line += ", no calibration";
    else
        line += ", calibration " + calibration_text(m.calibration) + " keV";
    return line;
}

double calibration_energy(const std::vector<double>& c, double ch) {
    double e = 0.0;
    for (std::size_t k = c.size(); k-- > 0;) e = e * ch + c[k];
    return e;
}

double calibration_slope(const std::vector<double>& c, double ch) {
    double d = 0.0;
    for (std::size_t k = c.size(); k-- > 1;) d = d * ch + double(k) * c[k];
    return d;
}

calibration_check check_calibration(const std::vector<double>& c, int channels) {
    calibration_check out;
    if (c.empty()) return out;
    const bool all_zero = std::all_of(c.begin(), c.end(), [](double v) { return v == 0.0; });
    bool unit = c.size() >= 2 && c[0] == 0.0 && c[1] == 1.0;
    for (std::size_t k = 2; k < c.size(); ++k) unit = unit && c[k] == 0.0;
    if (all_zero || unit) {
        out.what = calibration_check::kind::unset;
        return out;
    }
    out.what = calibration_check::kind::refused;
    if (!std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); })) {
        out.reason = "a coefficient is not a finite number";
        return out;
    }
    if (c.size() < 2 || channels < 1) {
        out.reason = "it gives no channel width";
        return out;
    }
    // Every channel edge above the one before it (a quadratic term may turn the energies).
    double before = calibration_energy(c, 0.0);
    for (int ch = 1; ch <= channels; ++ch) {
        const double e = calibration_energy(c, ch);
        if (!std::isfinite(e) || !(e > before)) {
            out.reason = "the energies do not increase over the channels";
            return out;
        }
        before = e;
    }
    const double width = (before - calibration_energy(c, 0.0)) / channels;
    if (!(width >= lowest_channel_kev && width <= highest_channel_kev)) {
        out.reason = format_text("its channel width %g keV lies outside %g to %g keV", width,
                                 lowest_channel_kev, highest_channel_kev);
        return out;
    }
    out.what = calibration_check::kind::usable;
    return out;
}

const std::vector<double>* usable_calibration(const spectrum_metadata* m, int channels) {
    if (!m) return nullptr;
    return check_calibration(m->calibration, channels).what == calibration_check::kind::usable
               ? &m->calibration
               : nullptr;
}

bool usable_live_time(const std::optional<double>& seconds) {
    return seconds && std::isfinite(*seconds) && *seconds > 0.0 && std::isfinite(3600.0 / *seconds);
}

std::optional<double> channel_width_of(const std::vector<double>& c) {
    if (c.size() < 2) return std::nullopt;
    for (std::size_t k = 2; k < c.size(); ++k)
        if (c[k] != 0.0) return std::nullopt;
    const double offset = c[0], slope = c[1];
    if (!(slope > 0.0) || !(std::fabs(offset) < slope / 2)) return std::nullopt;
    return slope;
}

bool is_instrument_file_name(std::string_view path) {
    for (const char* tail :
         {".spe", ".chn", ".n42", ".xml", ".csv", ".cnf", ".spc", ".iec", ".pcf", ".mca", ".tka"})
        if (ends_with_case(path, tail)) return true;
    return false;
}

std::optional<imported_spectrum> import_spectrum(const std::string& path, int index) {
    auto failed = [&](const std::string& fault) -> std::optional<imported_spectrum> {
        write_protocolf(":-( import_spectrum: %s: %s", path.c_str(), fault.c_str());
        return std::nullopt;
    };
    std::string bytes;
    try {
        // A regular file only, opened without blocking, read up to its size.
        if (!read_whole_file(path.c_str(), bytes)) return failed(std::strerror(errno));
        reader_result r = read_instrument_spectrum(bytes, index, path);
        if (!r.spectrum) return failed(r.fault);
        bytes = std::string();
        imported_spectrum result;
        result.spectrum = counts_spectrum(r.spectrum->counts);
        if (!result.spectrum) return std::nullopt;
        result.metadata = std::make_shared<const spectrum_metadata>(r.spectrum->metadata);
        write_protocol(import_line(*result.metadata, result.spectrum->channels));
        for (const std::string& note : r.spectrum->notes) write_protocol(note);
        for (const std::string& other : r.spectrum->others) write_protocol(other);
        return result;
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return std::nullopt;
    }
}

std::vector<double> shift_calibration(const std::vector<double>& c, double first) {
    if (first == 0.0) return c;
    // E(first + i) = sum_k c_k (first + i)^k = sum_j i^j sum_{k>=j} c_k C(k, j) first^(k-j)
    std::vector<double> shifted(c.size(), 0.0);
    for (std::size_t k = 0; k < c.size(); ++k) {
        double binomial = 1.0; // C(k, j), from j = k down
        double power = 1.0;    // first^(k-j)
        for (std::size_t j = k + 1; j-- > 0;) {
            shifted[j] += c[k] * binomial * power;
            binomial = binomial * double(j) / double(k - j + 1);
            power *= first;
        }
    }
    return shifted;
}

} // namespace qv
