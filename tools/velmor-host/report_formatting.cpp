/* Escaping, numbers and palette colours for the HTML report. */
#include "report_formatting.h"

#include <cmath>
#include <cstdio>

namespace {

/* The length of the well-formed UTF-8 character at text[at], or 0. */
size_t utf8_length(const std::string& text, size_t at)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up matches none of the patterns and
    // gives 0. For 0xC3, the shift by 5 leaves 0x6, so the character takes 2 bytes.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A character cut off by the end of the text is refused here, before the loop reads its later
    // bytes.
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return 0;
    unsigned char second = length > 1 ? static_cast<unsigned char>(text[at + 1]) : 0;
    // An overlong form spends more bytes than the character needs: 0xC0 0xAF would be a second
    // spelling of "/", which is one byte.
    bool overlong = (length == 2 && lead < 0xC2) || (length == 3 && lead == 0xE0 && second < 0xA0) ||
                    (length == 4 && lead == 0xF0 && second < 0x90);
    bool beyond = (length == 4 && (lead > 0xF4 || (lead == 0xF4 && second > 0x8F))) ||
                  (length == 3 && lead == 0xED && second > 0x9F); /* surrogates */
    return overlong || beyond ? 0 : length;
}

} // namespace

std::string html_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char c = text[at];
        size_t length = utf8_length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Stepping one byte, not the length the lead byte promised, keeps a good character
            // that follows a broken one: E2 82 41 gives two U+FFFD and then "A".
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            /* Control characters other than tab and newline would make the page invalid. */
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                out += "\xEF\xBF\xBD";
            else
                out += c;
        }
    }
    return out;
}

std::string number_text(double value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "NaN" : value > 0 ? "inf" : "-inf";
    // This catches -0.0 and the residue of rounding alike: -3e-12 prints as "0".
    if (std::fabs(value) < 1e-9)
        value = 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

const qsim::PaletteColour* palette_colour(int number)
{
    // The address of an element leaves this function, so palette() has to hand out a lasting
    // container, not a temporary copy.
    for (const qsim::PaletteColour& colour : qsim::palette())
        if (colour.number == number)
            return &colour;
    return nullptr;
}

std::string css_colour(double r, double g, double b)
{
    auto byte = [](double fraction) {
        // Infinity becomes 0 here, not 1, because this comes before the clamp. A fraction of 0.5
        // gives 127.5, rounds to 128 and prints as "80".
        if (!std::isfinite(fraction))
            fraction = 0.0;
        return static_cast<int>(std::lround(std::fmin(1.0, std::fmax(0.0, fraction)) * 255.0));
    };
    // "#", six digits and the terminator fill the 8 bytes exactly, which relies on byte() staying
    // within 0..255.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(r), byte(g), byte(b));
    return text;
}

std::string css_palette_colour(int number, const std::string& fallback)
{
    const qsim::PaletteColour* colour = palette_colour(number);
    return colour != nullptr ? css_colour(colour->r, colour->g, colour->b) : fallback;
}

double colour_distance(const std::vector<double>& rgb, const qsim::PaletteColour& colour)
{
    // The caller must pass at least three values. For (0.4, 0.4, 0.45) against (0.5, 0.5, 0.5) the
    // result is sqrt(0.01 + 0.01 + 0.0025) = 0.15.
    double dr = rgb[0] - colour.r, dg = rgb[1] - colour.g, db = rgb[2] - colour.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

NearestColour nearest_palette_colour(const std::vector<double>& rgb)
{
    NearestColour nearest;
    if (rgb.size() != 3 || !std::isfinite(rgb[0]) || !std::isfinite(rgb[1]) || !std::isfinite(rgb[2]))
        return nearest;
    for (const qsim::PaletteColour& colour : qsim::palette()) {
        double distance = colour_distance(rgb, colour);
        // Number 0 stands for "none found yet", so the first colour is taken at any distance. On a
        // tie the earlier palette entry stays.
        if (nearest.number == 0 || distance < nearest.distance) {
            nearest.number = colour.number;
            nearest.distance = distance;
        }
    }
    return nearest;
}

std::string colour_values_text(const std::vector<double>& rgb)
{
    std::string text = "(";
    for (size_t i = 0; i < rgb.size(); ++i)
        text += (i ? ", " : "") + number_text(rgb[i]);
    return text + ")";
}
