#include "files/format_support.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/protocol.h"
#include "files/n42_file.h"

namespace qv {

float le_bytes::f32(std::size_t at) const {
    const std::uint32_t bits = u32(at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double le_bytes::f64(std::size_t at) const {
    const std::uint64_t bits = u64(at);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

namespace {

// The 32-bit word at p, little-endian, whatever the machine.
inline std::uint32_t word_at(const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        w = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
    return w;
}

} // namespace

void decode_u32(const le_bytes& in, std::size_t at, std::size_t n, double* out) {
    const char* p = in.data() + at;
    for (std::size_t k = 0; k < n; ++k) out[k] = double(word_at(p + 4 * k));
}

std::size_t decode_f32_counts(const le_bytes& in, std::size_t at, std::size_t n, double* out) {
    const char* p = in.data() + at;
    // A single is a count when it is not negative and its exponent is not all ones (infinity,
    // not a number); -0 reads as 0.
    std::uint32_t bad = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t w = word_at(p + 4 * k);
        bad |= std::uint32_t(w > 0x80000000u) | std::uint32_t((w & 0x7F800000u) == 0x7F800000u);
        float f;
        std::memcpy(&f, &w, 4);
        out[k] = double(f) + 0.0;
    }
    if (!bad) return n;
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(out[k]) || out[k] < 0) return k;
    return n;
}

std::string field_text(std::string_view raw) {
    const std::size_t nul = raw.find('\0');
    if (nul != std::string_view::npos) raw = raw.substr(0, nul);
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

reader_result spectrum_result(instrument_spectrum spectrum) {
    reader_result r;
    r.spectrum = std::move(spectrum);
    return r;
}

std::string choose_among(int index, const std::vector<bool>& background, std::size_t& chosen) {
    const std::size_t n = background.size();
    if (index == background_index) {
        for (std::size_t k = 0; k < n; ++k)
            if (background[k]) {
                chosen = k;
                return {};
            }
        return "no background spectrum in the file";
    }
    if (index > 0) {
        if (std::size_t(index) > n)
            return format_text("no spectrum %d: the file holds %zu", index, n);
        chosen = std::size_t(index) - 1;
        return {};
    }
    for (std::size_t k = 0; k < n; ++k)
        if (!background[k]) {
            chosen = k;
            return {};
        }
    if (n == 1) {
        chosen = 0;
        return {};
    }
    return format_text("no foreground among the %zu spectra: give the spectrum's number", n);
}

void list_other_spectra(instrument_spectrum& out, const std::vector<std::string>& descriptions,
                        std::size_t chosen) {
    const std::size_t n = descriptions.size();
    if (n < 2) return;
    out.others.push_back(format_text(":-O the file holds %zu spectra; this is spectrum %zu (%s)", n,
                                     chosen + 1, descriptions[chosen].c_str()));
    std::size_t listed = 0;
    for (std::size_t k = 0; k < n && listed < n42_listed_spectra; ++k)
        if (k != chosen) {
            out.others.push_back(
                format_text(":-O spectrum %zu: %s", k + 1, descriptions[k].c_str()));
            ++listed;
        }
    if (n - 1 > listed)
        out.others.push_back(format_text(":-O ... and %zu more spectra", n - 1 - listed));
}

std::string iso_date_time(long year, int month, int day, int hour, int minute, double second) {
    static const int days_in[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > days_in[month - 1] ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || !(second >= 0 && second < 60))
        return {};
    const double whole = std::floor(second);
    const double hundredths = std::round((second - whole) * 100.0);
    std::string text =
        format_text("%04ld-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, int(whole));
    if (hundredths >= 1 && hundredths <= 99) text += format_text(".%02d", int(hundredths));
    return text;
}

std::string iso_from_unix_seconds(double seconds) {
    // Years 1 to 9999 only.
    if (!(seconds > -62135596800.0 && seconds < 253402300800.0)) return {};
    const double day_seconds = 86400.0;
    long days = long(std::floor(seconds / day_seconds));
    double rest = seconds - double(days) * day_seconds;
    // Civil date from the count of days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int hour = int(rest / 3600.0);
    rest -= hour * 3600.0;
    const int minute = int(rest / 60.0);
    rest -= minute * 60.0;
    return iso_date_time(year, month, day, hour, minute, rest);
}

std::vector<double> fit_line(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    if (n < 2 || y.size() != n) return {};
    if (n == 2) {
        // The line through the two points, in the fewest operations.
        const double slope = (y[1] - y[0]) / (x[1] - x[0]);
        const double offset = y[0] - slope * x[0];
        if (!std::isfinite(slope) || !std::isfinite(offset)) return {};
        return {offset, slope};
    }
    double mx = 0, my = 0;
    for (std::size_t k = 0; k < n; ++k) {
        mx += x[k];
        my += y[k];
    }
    mx /= double(n);
    my /= double(n);
    double sxx = 0, sxy = 0;
    for (std::size_t k = 0; k < n; ++k) {
        sxx += (x[k] - mx) * (x[k] - mx);
        sxy += (x[k] - mx) * (y[k] - my);
    }
    if (!(sxx > 0) || !std::isfinite(sxx) || !std::isfinite(sxy)) return {};
    const double slope = sxy / sxx;
    const double offset = my - slope * mx;
    if (!std::isfinite(slope) || !std::isfinite(offset)) return {};
    return {offset, slope};
}

} // namespace qv
