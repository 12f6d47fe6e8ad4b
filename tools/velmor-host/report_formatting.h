/* Small pieces the HTML report is written with: escaping outside text, numbers as a
 * person reads them, and the host palette's colours as CSS. */
#ifndef VELMOR_HOST_REPORT_FORMATTING_H
#define VELMOR_HOST_REPORT_FORMATTING_H

#include <string>
#include <vector>
#include "sim/quennic_sim.h"

/* Text for an HTML element or a quoted attribute: & < > " ' escaped, and bytes that
 * are not well-formed UTF-8 shown as U+FFFD, so any name from a model file is safe. */
std::string html_escape(const std::string& text);

/* A number with up to 6 significant digits, no "-0", no exponent for ordinary sizes. */
std::string number_text(double value);

/* The palette colour with this number, or null (0 and unknown numbers). */
const qsim::PaletteColour* palette_colour(int number);
/* "#rrggbb" of fractions, clamped to 0..1. */
std::string css_colour(double r, double g, double b);
/* CSS colour of a palette number; fallback when the number is 0 or unknown. */
std::string css_palette_colour(int number, const std::string& fallback);

struct NearestColour {
    int number = 0;         /* 0: the colour is not three finite numbers */
    double distance = 0.0;  /* Euclidean, in RGB fractions */
};
/* The palette colour nearest to a source colour, and how far it is. */
NearestColour nearest_palette_colour(const std::vector<double>& rgb);
double colour_distance(const std::vector<double>& rgb, const qsim::PaletteColour& colour);
/* A source colour as written: "(0.4, 0.4, 0.45)". */
std::string colour_values_text(const std::vector<double>& rgb);

#endif
