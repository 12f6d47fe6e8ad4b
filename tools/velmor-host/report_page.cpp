/* The report page's frame and the pieces its sections share (report_sections.h). */
#include "report_sections.h"

#include <cmath>
#include <cstdio>
#include <fstream>

namespace report {

namespace {

// Copied as it stands into the style element by page_start, so the CSS comments inside it reach
// the page too. The class names are shared with the code that builds the sections: renaming
// .saving, .note, .leaving or an .outcome variant here means changing the string there as well,
// and nothing but the look of the page would show a mismatch.
const char* const page_style = R"(
body { font: 14px/1.45 system-ui, "Segoe UI", "DejaVu Sans", sans-serif; color: #1f2328; margin: 0; background: #fff; }
main { max-width: 1240px; margin: 0 auto; padding: 16px 20px 40px; }
h1 { font-size: 22px; margin: 4px 0 2px; }
h2 { font-size: 17px; margin: 26px 0 8px; padding-bottom: 4px; border-bottom: 1px solid #d0d7de; }
h3 { font-size: 14px; margin: 16px 0 6px; }
.subtitle, .meta, .host-name { color: #57606a; }
.host-name { font-size: 12px; }
code, .mono { font-family: "DejaVu Sans Mono", Consolas, monospace; font-size: 12.5px; }
.outcome { border-radius: 6px; padding: 10px 14px; margin: 14px 0; border: 1px solid; }
.outcome.ok { background: #dafbe1; border-color: #4ac26b; }
.outcome.partial { background: #fff8c5; border-color: #d4a72c; }
.outcome.failed { background: #ffebe9; border-color: #ff8182; }
.outcome strong { font-size: 16px; }
table { border-collapse: collapse; margin: 4px 0 10px; }
th, td { border: 1px solid #d0d7de; padding: 3px 8px; text-align: left; vertical-align: top; }
th { background: #f6f8fa; font-weight: 600; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
tr.missing td { background: #fff1f0; }
tr.changed td { background: #fffbe6; }
.swatch { display: inline-block; width: 12px; height: 12px; border: 1px solid #8c959f; vertical-align: -2px; margin-right: 4px; }
ul.tree, ul.tree ul { list-style: none; padding-left: 20px; margin: 2px 0; }
ul.tree { padding-left: 0; }
ul.tree li { margin: 2px 0; }
li.instance > .label::before { content: "\21b3  "; color: #8c959f; }
.part-name { font-weight: 600; }
.placement { color: #0550ae; }
.drawings { display: grid; grid-template-columns: repeat(auto-fill, minmax(600px, 1fr)); gap: 14px; }
figure.assembly { margin: 0 0 14px 0; border: 1px solid #d0d7de; border-radius: 6px; padding: 8px; width: max-content; max-width: 100%; }
figure.assembly svg { max-width: 100%; height: auto; }
figure.assembly figcaption { font-size: 12.5px; }
figure.part { margin: 0; border: 1px solid #d0d7de; border-radius: 6px; padding: 8px; display: flex; gap: 10px; }
figure.part figcaption { flex: 1; min-width: 0; font-size: 12.5px; }
figure.part figcaption ul { padding-left: 16px; margin: 2px 0; }
svg.part-drawing { flex: none; border-radius: 4px; }
svg image.raster { image-rendering: pixelated; } /* drawn at its own size: pixel for pixel */
svg .placed { fill: none; stroke: none; pointer-events: none; }
svg .placed:target { fill: rgba(255, 0, 255, 0.18); stroke: #ff00ff; stroke-width: 3; stroke-linejoin: round; }
a.locate { color: inherit; text-decoration: none; border-bottom: 1px dotted #0969da; }
a.locate:hover { color: #0969da; }
.log { background: #f6f8fa; border: 1px solid #d0d7de; border-radius: 6px; padding: 8px 10px; white-space: pre-wrap; margin: 4px 0; }
.log .note { color: #cf222e; }
.log .saving { color: #1a7f37; }
.empty { color: #57606a; font-style: italic; }
.trace details { margin-left: 16px; }
.trace > details { margin-left: 0; }
.trace summary { cursor: pointer; }
.trace .leaving { color: #57606a; }
/* a long page lays out only what is in view: a report of thousands of instances opens in
   about half the time */
section { content-visibility: auto; contain-intrinsic-size: auto 1200px; }
section.file { border-top: 3px solid #d0d7de; margin-top: 30px; }
)";

} // namespace

bool is_database_part(const std::string& host_name)
{
    // The prefix is four characters, the doubled backslash being one. Names shorter than that
    // compare as different without being read past their end.
    return host_name.compare(0, 4, "@DB\\") == 0;
}

/* The file name without its folder; a database part keeps its whole database name. */
std::string short_file_name(const std::string& host_name)
{
    size_t slash = host_name.rfind('\\');
    // Only a backslash separates folders here: "C:\parts\a.prt" gives "a.prt". Without the
    // database test, "@DB\item" would lose its prefix and read like a file.
    return slash == std::string::npos || is_database_part(host_name) ? host_name : host_name.substr(slash + 1);
}

std::string part_label(const std::string& host_name)
{
    // Both forms return finished markup with the name already escaped, so callers must insert the
    // label as it is.
    if (is_database_part(host_name))
        return "<span class=\"part-name\">" + html_escape(host_name) +
               "</span> <span class=\"meta\">(database part)</span>";
    return "<span class=\"part-name\">" + html_escape(short_file_name(host_name)) +
           "</span> <span class=\"host-name\">" + html_escape(host_name) + "</span>";
}

const char* unit_of(const qsim::PartRecord& part)
{
    // A unit value other than inches is labelled "mm".
    return part.units == PART_UNITS_INCHES ? "in" : "mm";
}

std::string plural(size_t count, const char* one, const char* many)
{
    // Zero takes the plural form: "0 saves", "1 save", "2 saves".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string swatch(const std::string& css)
{
    // The colour goes into the attribute unescaped, so it has to be a ready CSS value; the callers
    // in this file pass the output of css_colour or "transparent".
    return "<span class=\"swatch\" style=\"background:" + css + "\"></span>";
}

/* A table with a heading row over rows already written. */
std::string table_html(const char* css_class, std::initializer_list<const char*> headings, const std::string& rows)
{
    // Headings and rows are inserted as markup. Text from a model has to be escaped before it gets
    // here, as the cells of table_row must be.
    std::string html = std::string("<table class=\"") + css_class + "\"><tr>";
    for (const char* heading : headings)
        html += std::string("<th>") + heading + "</th>";
    return html + "</tr>\n" + rows + "</table>\n";
}

std::string table_row(const std::string& css_class, std::initializer_list<Cell> cells, const std::string& attributes)
{
    // The attributes follow the tag name or class directly, so a non-empty string must begin with
    // a space, or it would run into what stands before it.
    std::string row = (css_class.empty() ? "<tr" : "<tr class=\"" + css_class + "\"") + attributes + ">";
    for (const Cell& cell : cells)
        row += (cell.css_class == nullptr ? std::string("<td>")
                                          : "<td class=\"" + std::string(cell.css_class) + "\">") +
               cell.html + "</td>";
    return row + "</tr>\n";
}

std::string palette_text(int number)
{
    const qsim::PaletteColour* colour = palette_colour(number);
    // 0 means that no colour is set, while another number without an entry is still shown: 999
    // would read "999 (not in the palette)" if the palette lacks it.
    if (colour == nullptr)
        return number == 0 ? "none" : std::to_string(number) + " (not in the palette)";
    return swatch(css_colour(colour->r, colour->g, colour->b)) + std::to_string(number) + " " +
           html_escape(colour->name);
}

std::string source_colour_text(const std::vector<double>& rgb)
{
    // With other than three values there is no colour to draw, so the swatch stays see-through,
    // but the values are still printed for the reader.
    std::string css = rgb.size() == 3 ? css_colour(rgb[0], rgb[1], rgb[2]) : "transparent";
    return swatch(css) + "<span class=\"mono\">" + html_escape(colour_values_text(rgb)) + "</span>";
}

/* Characters (code points) of UTF-8 text, and its first n characters. */
size_t character_count(const std::string& text)
{
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

std::string first_characters(const std::string& text, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == n)
            return text.substr(0, i);
    return text;
}

std::string placement_text(const double m[16], const char* unit)
{
    // The matrix is stored row by row, four values to a row, so the translation is the last value
    // of the first three rows: indices 3, 7 and 11.
    std::string text = "at (" + number_text(m[3]) + ", " + number_text(m[7]) + ", " + number_text(m[11]) + ") " + unit;
    bool turned = false;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            turned = turned || std::fabs(m[row * 4 + column] - (row == column ? 1.0 : 0.0)) > 1e-9;
    if (turned) {
        text += ", turned: rows";
        for (int row = 0; row < 3; ++row)
            text += " [" + number_text(m[row * 4]) + " " + number_text(m[row * 4 + 1]) + " " +
                    number_text(m[row * 4 + 2]) + "]";
    }
    // A plain placement ends in 0 0 0 1. This test is exact, so even a tiny deviation is printed,
    // though number_text may show it rounded.
    if (m[12] != 0.0 || m[13] != 0.0 || m[14] != 0.0 || m[15] != 1.0)
        text += ", bottom row [" + number_text(m[12]) + " " + number_text(m[13]) + " " + number_text(m[14]) + " " +
                number_text(m[15]) + "]";
    return text;
}

std::string body_type_text(int body_type)
{
    switch (body_type) {
    case 5601: return "solid (5601)";
    case 5602: return "sheet (5602)";
    case 5603: return "wire (5603)";
    case 5604: return "acorn (5604)";
    case 5605: return "general (5605)";
    default: return std::to_string(body_type);
    }
}

std::string lines_block(const std::vector<std::string>& lines, const std::function<const char*(const std::string&)>& kind)
{
    // The placeholder keeps a section from ending in an empty box, and lets callers pass an empty
    // list without a check.
    if (lines.empty())
        return "<p class=\"empty\">none</p>\n";
    std::string block = "<div class=\"log mono\">";
    for (const std::string& line : lines) {
        // Callers may pass nullptr for kind, and calling an empty std::function would throw. The
        // function sees the line before escaping, so it can test for the plain characters.
        const char* css_class = kind ? kind(line) : nullptr;
        block += css_class != nullptr
                     ? "<span class=\"" + std::string(css_class) + "\">" + html_escape(line) + "</span>\n"
                     : html_escape(line) + "\n";
    }
    return block + "</div>\n";
}

std::string page_start(const std::string& title)
{
    // Leaves html, body and main open; the sections come next, and page_end has to follow them to
    // close the three.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(title) +
           "</title>\n<style>" + page_style + "</style>\n</head>\n<body>\n<main>\n";
}

const char* const page_end = "</main>\n</body>\n</html>\n";

bool write_page(const std::string& page, const std::string& native_path, std::string* error)
{
    // The page is written under a temporary name and then renamed, so a failed write does not
    // leave half a page under the final name. Both names share a folder, because a rename may fail
    // across file systems. On failure the reason goes to *error, which must not be null.
    std::string temporary = native_path + ".writing";
    {
        // Binary mode keeps the newlines as they are; text mode on Windows would write each as two
        // bytes.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            *error = "cannot open " + temporary + " for writing";
            return false;
        }
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
        // Closing flushes what is still buffered, so a full disk may show up only now. That is why
        // the stream is tested after close() and not right after write().
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            *error = "cannot write " + temporary;
            return false;
        }
    }
#if defined(_WIN32)
    std::remove(native_path.c_str()); /* rename does not replace a file there */
#endif
    if (std::rename(temporary.c_str(), native_path.c_str()) != 0) {
        // The temporary file is removed here too, so that no ".writing" file stays behind when the
        // rename fails.
        std::remove(temporary.c_str());
        *error = "cannot rename " + temporary + " to " + native_path;
        return false;
    }
    return true;
}

} // namespace report
