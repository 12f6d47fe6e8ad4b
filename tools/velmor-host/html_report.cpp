/* Writing the import report page (html_report.h).  Every text that comes from the
 * model file or the host model (names, file names, log lines, messages) goes through
 * html_escape: names are outside input. */
#include "html_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include "import_alignment.h"
#include "isometric_drawing.h"
#include "report_formatting.h"
#include "sim/sim.h"
#include "source_model.h"

namespace {

const int drawing_width = 360;
const int drawing_height = 270;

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
figure.part { margin: 0; border: 1px solid #d0d7de; border-radius: 6px; padding: 8px; display: flex; gap: 10px; }
figure.part figcaption { flex: 1; min-width: 0; font-size: 12.5px; }
figure.part figcaption ul { padding-left: 16px; margin: 2px 0; }
svg.part-drawing { flex: none; border-radius: 4px; }
.log { background: #f6f8fa; border: 1px solid #d0d7de; border-radius: 6px; padding: 8px 10px; white-space: pre-wrap; margin: 4px 0; }
.log .note { color: #cf222e; }
.log .saving { color: #1a7f37; }
.empty { color: #57606a; font-style: italic; }
.trace details { margin-left: 16px; }
.trace > details { margin-left: 0; }
.trace summary { cursor: pointer; }
.trace .leaving { color: #57606a; }
section.file { border-top: 3px solid #d0d7de; margin-top: 30px; }
)";

std::string esc(const std::string& text)
{
    return html_escape(text);
}

bool is_database_part(const std::string& host_name)
{
    return host_name.compare(0, 4, "@DB\\") == 0;
}

/* The file name without its folder; a database part keeps its whole database name. */
std::string short_file_name(const std::string& host_name)
{
    size_t slash = host_name.rfind('\\');
    return slash == std::string::npos || is_database_part(host_name) ? host_name : host_name.substr(slash + 1);
}

std::string part_label(const std::string& host_name)
{
    if (is_database_part(host_name))
        return "<span class=\"part-name\">" + esc(host_name) + "</span> <span class=\"meta\">(database part)</span>";
    return "<span class=\"part-name\">" + esc(short_file_name(host_name)) + "</span> <span class=\"host-name\">" +
           esc(host_name) + "</span>";
}

const char* unit_of(const qsim::PartRecord& part)
{
    return part.units == PART_UNITS_INCHES ? "in" : "mm";
}

std::string plural(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string swatch(const std::string& css)
{
    return "<span class=\"swatch\" style=\"background:" + css + "\"></span>";
}

/* A table with a heading row over rows already written. */
std::string table_html(const char* css_class, std::initializer_list<const char*> headings, const std::string& rows)
{
    std::string html = std::string("<table class=\"") + css_class + "\"><tr>";
    for (const char* heading : headings)
        html += std::string("<th>") + heading + "</th>";
    return html + "</tr>\n" + rows + "</table>\n";
}

std::string row_start(const std::string& css_class)
{
    return css_class.empty() ? "<tr>" : "<tr class=\"" + css_class + "\">";
}

std::string palette_text(int number)
{
    const qsim::PaletteColour* colour = palette_colour(number);
    if (colour == nullptr)
        return number == 0 ? "none" : std::to_string(number) + " (not in the palette)";
    return swatch(css_colour(colour->r, colour->g, colour->b)) + std::to_string(number) + " " + esc(colour->name);
}

std::string source_colour_text(const std::vector<double>& rgb)
{
    std::string css = rgb.size() == 3 ? css_colour(rgb[0], rgb[1], rgb[2]) : "transparent";
    return swatch(css) + "<span class=\"mono\">" + esc(colour_values_text(rgb)) + "</span>";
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
    if (lines.empty())
        return "<p class=\"empty\">none</p>\n";
    std::string block = "<div class=\"log mono\">";
    for (const std::string& line : lines) {
        const char* css_class = kind ? kind(line) : nullptr;
        block += css_class != nullptr ? "<span class=\"" + std::string(css_class) + "\">" + esc(line) + "</span>\n"
                                      : esc(line) + "\n";
    }
    return block + "</div>\n";
}

/* Everything one page needs: what was seen, the model file read again, and how the two pair. */
struct Page {
    const ImportObservation& seen;
    SourceModel source;
    ImportAlignment alignment;
    std::vector<tag_t> tree_order;    /* parts of the tree, each once, as first met */
    std::map<tag_t, int> direct_uses; /* host instances that name each part */
    std::map<tag_t, long> occurrences; /* times each part appears in the whole tree */

    explicit Page(const ImportObservation& observation)
        : seen(observation), source(read_source_model(observation.model_native)),
          alignment(align_import(observation, source)), tree_order(alignment.tree_parts)
    {
        for (tag_t tag : tree_order)
            for (const qsim::InstanceRecord& instance : part(tag)->instances)
                ++direct_uses[instance.child];
    }

    const qsim::PartRecord* part(tag_t tag) const { return find_part(seen.parts_after, tag); }

    long occurrences_of(tag_t tag)
    {
        if (tag == alignment.top_part)
            return 1;
        auto known = occurrences.find(tag);
        if (known != occurrences.end())
            return known->second;
        occurrences[tag] = 0; /* the host refuses cycles; this only guards the walk */
        long count = 0;
        for (tag_t parent : tree_order)
            for (const qsim::InstanceRecord& instance : part(parent)->instances)
                if (instance.child == tag)
                    count += occurrences_of(parent);
        return occurrences[tag] = count;
    }
};

std::string options_text(const HostOptions& options)
{
    std::vector<std::string> given;
    const std::pair<bool, const char*> switches[] = {
        {options.flag_form, "flag form"}, {options.inch_units, "inch parts"}, {options.nonmanifold, "non-manifold faces"},
        {options.heal, "heal"},           {options.simplify, "simplify"},     {options.optimize, "optimize"}};
    for (const auto& option : switches)
        if (option.first)
            given.push_back(option.second);
    given.push_back(std::string("layers ") + (options.layer_mode == 1 ? "original" : "work"));
    bool csys = false;
    for (double value : options.csys)
        csys = csys || value != 0.0;
    if (csys)
        given.push_back("destination axes given");
    if (options.origin[0] != 0 || options.origin[1] != 0 || options.origin[2] != 0)
        given.push_back("origin (" + number_text(options.origin[0]) + ", " + number_text(options.origin[1]) + ", " +
                        number_text(options.origin[2]) + ")");
    if (options.scale != 1.0)
        given.push_back("scale " + number_text(options.scale));
    for (const HostFault& fault : options.faults)
        given.push_back("fault: call " + fault.call + " #" + std::to_string(fault.nth) + " fails with " +
                        std::to_string(fault.code) + (fault.persistent ? " from then on" : ""));
    if (options.zrmanager)
        given.push_back("database manager");
    std::string text;
    for (const std::string& item : given)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string header_section(const Page& page)
{
    const ImportObservation& seen = page.seen;
    std::string html = "<header>\n<h1>Import report: " + esc(short_file_name(seen.model)) + "</h1>\n";
    html += "<div class=\"subtitle\">model file <code>" + esc(seen.model) + "</code> into <code>" + esc(seen.target) +
            "</code></div>\n";
    html += "<div class=\"subtitle\">options: " + esc(options_text(seen.options)) + "</div>\n</header>\n";
    return html;
}

std::string outcome_section(const Page& page)
{
    const ImportObservation& seen = page.seen;
    std::string css, html;
    if (!seen.succeeded) {
        css = "failed";
        html = "<strong>Import failed: error " + std::to_string(seen.error_code) + ": " + esc(seen.error_message) +
               "</strong><br>\n";
        html += seen.rolled_back ? "<span class=\"rollback\">The host model was rolled back to where it was before "
                                   "the import.</span>"
                                 : "<span class=\"rollback\">The host model was NOT restored: it differs from before "
                                   "the import (see What was rolled back).</span>";
        for (const CallbackLine& line : seen.callback_lines)
            if (line.severity == rsim::log_error)
                html += "<br>\nThe reader reported: <span class=\"mono\">" + esc(log_line_text(line.text)) + "</span>";
    } else {
        bool troubled = !seen.losses.empty();
        css = troubled ? "partial" : "ok";
        html = std::string("<strong>") + (troubled ? "Imported, with errors" : "Imported") + ": " +
               plural(static_cast<size_t>(seen.n_entities), "top-level entity", "top-level entities") +
               " read</strong><br>\n";
        if (troubled) {
            html += "Not everything the model holds arrived:<ul class=\"losses\">";
            for (const std::string& loss : seen.losses)
                html += "<li>" + esc(loss) + "</li>";
            html += "</ul>\n";
        }
        html += "The import stays in the host's undo history as one step.";
    }
    return "<section id=\"outcome\" class=\"outcome " + css + "\">\n" + html + "\n</section>\n";
}

std::string summary_section(const ImportObservation& seen)
{
    static const char* const names[] = {"read", "converted", "checked", "status"};
    std::string html = "<section id=\"summary\">\n<h2>Conversion summary</h2>\n<table class=\"summary\"><tr>";
    for (const char* name : names)
        html += std::string("<th>") + name + "</th>";
    html += "</tr><tr>";
    for (int value : seen.summary)
        html += "<td class=\"number\">" + std::to_string(value) + "</td>";
    html += "</tr></table>\n";
    if (!seen.reads.empty()) {
        const rsim::ReadCall& read = seen.reads.back();
        char result[16];
        std::snprintf(result, sizeof result, "0x%X", static_cast<unsigned>(read.result));
        html += "<p>The reader returned " + std::string(result) + " with " +
                plural(static_cast<size_t>(read.entities.size()), "top-level entity", "top-level entities") + ".</p>\n";
    }
    return html + "</section>\n";
}

std::string tree_part(Page& page, tag_t tag, std::set<tag_t>* shown)
{
    const qsim::PartRecord* part = page.part(tag);
    if (part == nullptr)
        return "<li class=\"part\">(part " + std::to_string(tag) + " is not in the host)</li>\n";
    shown->insert(tag);
    std::string html = "<li class=\"part\" data-part=\"" + std::to_string(tag) + "\"><span class=\"label\">" +
                       part_label(part->file_name) + "</span> <span class=\"meta\">" + unit_of(*part) + ", " +
                       plural(part->bodies.size(), "body", "bodies") + ", " +
                       plural(part->instances.size(), "instance", "instances");
    auto source = page.alignment.source_of_part.find(tag);
    if (source != page.alignment.source_of_part.end())
        html += "; from model " + std::string(page.source.assemblies.count(source->second) ? "assembly " : "part ") +
                "<code>" + esc(source->second) + "</code>";
    html += "</span>\n";
    if (!part->bodies.empty()) {
        html += "<ul>";
        for (const qsim::BodyRecord& body : part->bodies)
            html += "<li class=\"body\">body <b>" + esc(body.name.empty() ? "(no name)" : body.name) +
                    "</b> <span class=\"meta\">" + plural(body.faces.size(), "face", "faces") + ", " +
                    plural(body.edges.size(), "edge", "edges") + ", layer " + std::to_string(body.layer) +
                    ", colour </span>" + palette_text(body.color) + "</li>";
        html += "</ul>\n";
    }
    if (!part->instances.empty()) {
        html += "<ul>\n";
        for (const qsim::InstanceRecord& instance : part->instances) {
            const qsim::PartRecord* child = page.part(instance.child);
            std::string name = child != nullptr ? child->file_name : instance.child_file;
            html += "<li class=\"instance\" data-instance=\"" + std::to_string(instance.tag) +
                    "\"><span class=\"label\">instance of <b>" + esc(short_file_name(name)) +
                    "</b> <span class=\"placement\">" + esc(placement_text(instance.matrix, unit_of(*part))) +
                    "</span></span>";
            if (child == nullptr)
                html += " <span class=\"meta\">(component not loaded)</span>";
            else if (shown->count(instance.child) != 0)
                html += " <span class=\"meta\">(shown above)</span>";
            else
                html += "\n<ul>" + tree_part(page, instance.child, shown) + "</ul>";
            html += "</li>\n";
        }
        html += "</ul>\n";
    }
    return html + "</li>\n";
}

std::string tree_section(Page& page)
{
    const ImportObservation& seen = page.seen;
    std::string html = "<section id=\"tree\">\n<h2>Assembly tree in the host</h2>\n";
    if (page.alignment.top_part == 0) {
        html += "<p class=\"empty\">The host holds no part of this import" +
                std::string(seen.succeeded ? "." : ": it was rolled back.") + "</p>\n";
    } else {
        std::set<tag_t> shown;
        html += "<p>Top-level part" +
                std::string(is_unsaved_target(seen.target) ? " (DO_NOT_SAVE: the host's work part)" : "") + ":</p>\n";
        html += "<ul class=\"tree\">\n" + tree_part(page, page.alignment.top_part, &shown) + "</ul>\n";
    }
    if (page.tree_order.size() > 1) {
        std::string rows;
        for (tag_t tag : page.tree_order) {
            if (tag == page.alignment.top_part)
                continue;
            const qsim::PartRecord* part = page.part(tag);
            long saves = std::count(seen.saved.begin(), seen.saved.end(), part->file_name);
            rows += "<tr data-part=\"" + std::to_string(tag) + "\"><td>" + part_label(part->file_name) + "</td><td>" +
                    (part->instances.empty() ? plural(part->bodies.size(), "body", "bodies")
                                             : "sub-assembly, " + plural(part->instances.size(), "instance", "instances")) +
                    "</td><td class=\"number\">" + std::to_string(page.direct_uses[tag]) +
                    "</td><td class=\"number\">" + std::to_string(page.occurrences_of(tag)) +
                    "</td><td class=\"number\">" + (saves == 0 ? "not saved" : std::to_string(saves) + "&times;") +
                    "</td></tr>\n";
        }
        html += "<h3>Component parts</h3>\n" +
                table_html("components", {"part", "kind", "instances using it", "occurrences in the tree", "saved"}, rows);
    }
    std::vector<const qsim::PartRecord*> outside;
    for (const qsim::PartRecord& part : seen.parts_after)
        if (std::find(seen.parts_before.begin(), seen.parts_before.end(), part.tag) == seen.parts_before.end() &&
            std::find(page.tree_order.begin(), page.tree_order.end(), part.tag) == page.tree_order.end())
            outside.push_back(&part);
    if (!outside.empty()) {
        html += "<h3>Parts the import made outside the tree</h3>\n<ul>";
        for (const qsim::PartRecord* part : outside)
            html += "<li>" + part_label(part->file_name) + " <span class=\"meta\">" +
                    plural(part->bodies.size(), "body", "bodies") + "</span></li>";
        html += "</ul>\n";
    }
    return html + "</section>\n";
}

std::string entity_list(const qsim::BodyRecord& body)
{
    std::string html = "<li><b>" + esc(body.name.empty() ? "(no name)" : body.name) + "</b> " +
                       palette_text(body.color) + ", layer " + std::to_string(body.layer) + ", " +
                       plural(body.faces.size(), "face", "faces") + ", " + plural(body.edges.size(), "edge", "edges");
    std::string named;
    for (const char* kind : {"face", "edge"}) {
        const std::vector<qsim::FaceRecord>& entities = kind[0] == 'f' ? body.faces : body.edges;
        for (size_t i = 0; i < entities.size(); ++i)
            if (!entities[i].name.empty() || entities[i].color != 0)
                named += "<li>" + std::string(kind) + " " + std::to_string(i) +
                         (entities[i].name.empty() ? "" : " <b>" + esc(entities[i].name) + "</b>") +
                         (entities[i].color != 0 ? ", " + palette_text(entities[i].color) : "") + "</li>";
    }
    if (!named.empty())
        html += "<ul>" + named + "</ul>";
    return html + "</li>";
}

std::string drawings_section(Page& page)
{
    std::string html = "<section id=\"drawings\">\n<h2>Parts and their bodies</h2>\n";
    std::vector<tag_t> with_bodies;
    for (tag_t tag : page.tree_order)
        if (!page.part(tag)->bodies.empty())
            with_bodies.push_back(tag);
    if (with_bodies.empty())
        return html + "<p class=\"empty\">No part of this import holds bodies.</p>\n</section>\n";
    html += "<p class=\"meta\">Isometric views from +x, &minus;y, +z: faces in the host colours the import gave "
            "them (a face without a colour in its body's), edges darker or in their own colour.</p>\n"
            "<div class=\"drawings\">\n";
    for (tag_t tag : with_bodies) {
        const qsim::PartRecord* part = page.part(tag);
        std::vector<DrawnBody> drawn;
        for (const qsim::BodyRecord& body : part->bodies) {
            auto geometry = page.seen.geometry.find(body.bv_body);
            if (geometry != page.seen.geometry.end())
                drawn.push_back({&body, &geometry->second});
        }
        html += "<figure class=\"part\" data-part=\"" + std::to_string(tag) + "\">\n" +
                isometric_svg(drawn, short_file_name(part->file_name), drawing_width, drawing_height);
        html += "<figcaption>" + part_label(part->file_name) + "<ul>";
        for (const qsim::BodyRecord& body : part->bodies)
            html += entity_list(body);
        html += "</ul>";
        if (drawn.size() != part->bodies.size())
            html += "<p class=\"empty\">" + plural(part->bodies.size() - drawn.size(), "body has", "bodies have") +
                    " no kernel body to draw.</p>";
        html += "</figcaption>\n</figure>\n";
    }
    return html + "</div>\n</section>\n";
}

/* One row of the carried-over tables: which entity of which part. */
struct EntityRef {
    std::string part;
    std::string entity;
};

std::string host_part_name(const Page& page, const BodyFate& fate)
{
    const qsim::PartRecord* part = page.part(fate.host_part);
    return part != nullptr ? short_file_name(part->file_name) : "";
}

std::string names_table(const Page& page)
{
    std::string rows;
    auto row = [&](const EntityRef& where, const std::string& source, const std::string& host) {
        std::string verdict, css;
        if (host == source) {
            verdict = "set";
        } else if (host.empty()) {
            verdict = "not set";
            css = "missing";
        } else if (character_count(source) > host_name_limit() && host == first_characters(source, host_name_limit())) {
            verdict = "shortened to " + std::to_string(host_name_limit()) + " characters (from " +
                      std::to_string(character_count(source)) + ")";
            css = "changed";
        } else {
            verdict = "differs";
            css = "changed";
        }
        rows += row_start(css) + "<td>" + esc(where.part) +
                "</td><td>" + esc(where.entity) + "</td><td>" + esc(source) + "</td><td>" + esc(host) + "</td><td>" +
                verdict + "</td></tr>\n";
    };
    for (const BodyFate& fate : page.alignment.bodies) {
        if (fate.host == nullptr)
            continue;
        std::string part = host_part_name(page, fate);
        if (fate.source->attributes.has_name)
            row({part, "body"}, fate.source->attributes.name, fate.host->name);
        for (const auto& face : fate.source->faces)
            if (face.second.has_name && face.first < static_cast<int>(fate.host->faces.size()))
                row({part, "face " + std::to_string(face.first)}, face.second.name,
                    fate.host->faces[static_cast<size_t>(face.first)].name);
        for (const auto& edge : fate.source->edges)
            if (edge.second.has_name && edge.first < static_cast<int>(fate.host->edges.size()))
                row({part, "edge " + std::to_string(edge.first)}, edge.second.name,
                    fate.host->edges[static_cast<size_t>(edge.first)].name);
    }
    if (rows.empty())
        return "<p class=\"empty\">No name of the model reached a host body, face or edge.</p>\n";
    return table_html("names", {"host part", "entity", "name in the model", "name in the host", "result"}, rows);
}

std::string component_names_table(const Page& page)
{
    std::string rows;
    std::set<std::string> listed;
    for (const InstanceFate& fate : page.alignment.instances) {
        if (fate.host == nullptr)
            continue;
        const qsim::PartRecord* child = page.part(fate.host->child);
        std::string file = child != nullptr ? child->file_name : fate.host->child_file;
        const SourceAttributes& name = fate.source->attributes;
        std::string row = "<tr><td>" + esc(name.has_name ? name.name : "(no name)") + "</td><td><code>" +
                          esc(fate.source->ref) + "</code></td><td>" +
                          esc(short_file_name(file)) + "</td></tr>\n";
        if (listed.insert(row).second)
            rows += row;
    }
    if (rows.empty())
        return "";
    return "<h3>Instance names and the component parts named after them</h3>\n" +
           table_html("component-names", {"instance name in the model", "model part", "component part"}, rows);
}

std::string colours_table(const Page& page)
{
    std::string rows;
    auto row = [&](const EntityRef& where, const std::vector<double>& rgb, int host_colour, bool is_body) {
        NearestColour nearest = nearest_palette_colour(rgb);
        const qsim::PaletteColour* chosen = palette_colour(host_colour);
        std::string distance, verdict, css;
        if (is_body) {
            verdict = "not carried over: the import colours faces and edges, and a body takes the colour of its "
                      "coloured faces and edges (host colour shown)";
            css = "changed";
        } else if (nearest.number == 0) {
            verdict = "not read: a colour is three finite numbers";
            css = "missing";
        } else if (chosen != nullptr) {
            distance = number_text(colour_distance(rgb, *chosen));
            verdict = "palette colour chosen";
        } else if (nearest.distance > 0.5) {
            verdict = "no close palette colour (the nearest, " + std::to_string(nearest.number) + " " +
                      esc(palette_colour(nearest.number)->name) + ", is " + number_text(nearest.distance) +
                      " away; more than 0.5)";
            css = "missing";
        } else {
            verdict = "not applied";
            css = "missing";
        }
        rows += row_start(css) + "<td>" + esc(where.part) +
                "</td><td>" + esc(where.entity) + "</td><td>" + source_colour_text(rgb) + "</td><td>" +
                palette_text(host_colour) + "</td><td class=\"number\">" + distance + "</td><td>" + verdict +
                "</td></tr>\n";
    };
    for (const BodyFate& fate : page.alignment.bodies) {
        if (fate.host == nullptr)
            continue;
        std::string part = host_part_name(page, fate);
        if (fate.source->attributes.has_colour)
            row({part, "body"}, fate.source->attributes.colour, fate.host->color, true);
        for (const char* kind : {"face", "edge"}) {
            const std::map<int, SourceAttributes>& entries = kind[0] == 'f' ? fate.source->faces : fate.source->edges;
            const std::vector<qsim::FaceRecord>& host = kind[0] == 'f' ? fate.host->faces : fate.host->edges;
            for (const auto& entry : entries)
                if (entry.second.has_colour && entry.first < static_cast<int>(host.size()))
                    row({part, std::string(kind) + " " + std::to_string(entry.first)}, entry.second.colour,
                        host[static_cast<size_t>(entry.first)].color, false);
        }
    }
    if (rows.empty())
        return "<p class=\"empty\">The model gives no colour for the bodies that reached the host.</p>\n";
    return table_html("colours", {"host part", "entity", "colour in the model", "host colour", "distance", "result"},
                      rows);
}

std::string layers_table(const Page& page)
{
    bool original = page.seen.options.layer_mode == 1;
    std::string html = "<p>Layer mode: <b>" + std::string(original ? "original" : "work") + "</b> &mdash; " +
                       (original ? "each body goes to the layer the model gives it (0 becomes " +
                                       std::to_string(host_layer_for(0)) + ", above " +
                                       std::to_string(qsim::LAST_LAYER - 1) + " becomes " +
                                       std::to_string(host_layer_for(qsim::LAST_LAYER)) +
                                       "); layers of faces and edges are not used."
                                 : "bodies stay on the host's work layer; the model's layers are not used.") +
                       "</p>\n";
    std::string rows;
    for (const BodyFate& fate : page.alignment.bodies) {
        if (fate.host == nullptr)
            continue;
        const SourceAttributes& source = fate.source->attributes;
        std::string expected, verdict, css;
        if (!source.has_layer) {
            verdict = "the model gives no layer";
        } else if (!original) {
            verdict = "not used (layer mode work)";
            css = "changed";
        } else {
            int wanted = host_layer_for(source.layer);
            expected = std::to_string(wanted);
            if (!is_host_layer(wanted)) {
                verdict = "refused by the host (layers are " + std::to_string(qsim::FIRST_LAYER) + " to " +
                          std::to_string(qsim::LAST_LAYER) + ")";
                css = "missing";
            } else if (fate.host->layer == wanted) {
                verdict = wanted == source.layer ? "moved" : "mapped and moved";
            } else {
                verdict = "not moved";
                css = "missing";
            }
        }
        int topology_layers = 0;
        for (const auto& face : fate.source->faces)
            topology_layers += face.second.has_layer;
        for (const auto& edge : fate.source->edges)
            topology_layers += edge.second.has_layer;
        if (topology_layers != 0)
            verdict += "; " + plural(static_cast<size_t>(topology_layers), "face or edge layer", "face and edge layers") +
                       " of the model not used";
        rows += row_start(css) + "<td>" +
                esc(host_part_name(page, fate)) + "</td><td>" + esc(fate.host->name) + "</td><td class=\"number\">" +
                (source.has_layer ? std::to_string(source.layer) : "") + "</td><td class=\"number\">" + expected +
                "</td><td class=\"number\">" + std::to_string(fate.host->layer) + "</td><td>" + verdict +
                "</td></tr>\n";
    }
    if (rows.empty())
        return html;
    return html + table_html("layers", {"host part", "body", "layer in the model", "mapped to", "host layer", "result"},
                             rows);
}

std::string bodies_table(const Page& page)
{
    std::string rows;
    for (const BodyFate& fate : page.alignment.bodies) {
        std::string css = fate.host != nullptr ? "" : fate.outcome.compare(0, 3, "not") == 0 ? "missing" : "changed";
        rows += row_start(css) + "<td><code>" +
                esc(fate.source->place) + "</code></td><td>" + esc(fate.source->attributes.name) + "</td><td>" +
                body_type_text(fate.source->body_type) + "</td><td>" + esc(host_part_name(page, fate)) + "</td><td>" +
                esc(fate.outcome) + "</td></tr>\n";
    }
    if (rows.empty())
        return "<p class=\"empty\">No body of the model to account for.</p>\n";
    return table_html("bodies", {"model body", "name", "type", "host part", "what became of it"}, rows);
}

std::string components_table(const Page& page)
{
    std::string rows;
    size_t missing = 0;
    for (const InstanceFate& fate : page.alignment.instances) {
        const SourceAttributes& name = fate.source->attributes;
        std::string made;
        if (fate.host != nullptr) {
            const qsim::PartRecord* parent = page.part(fate.host_parent);
            const qsim::PartRecord* child = page.part(fate.host->child);
            made = esc(short_file_name(child != nullptr ? child->file_name : fate.host->child_file)) + " " +
                   esc(placement_text(fate.host->matrix, parent != nullptr ? unit_of(*parent) : "mm"));
        }
        bool not_made = fate.host == nullptr && fate.outcome.compare(0, 8, "not made") == 0;
        missing += not_made;
        rows += row_start(not_made ? "missing" : fate.host == nullptr ? "changed" : "") + "<td><code>" + esc(fate.source->place) + "</code></td><td>" +
                esc(name.has_name ? name.name : "(no name)") + "</td><td><code>" + esc(fate.source->ref) +
                "</code></td><td>" + made + "</td><td>" + esc(fate.outcome) + "</td></tr>\n";
    }
    if (rows.empty())
        return "";
    std::string count = "<p>" + std::to_string(page.alignment.instances.size() - missing) + " of " +
                        plural(page.alignment.instances.size(), "model instance", "model instances") +
                        " made in the host" +
                        (missing != 0 ? "; <b>" + std::to_string(missing) + " could not be made</b>." : ".") + "</p>\n";
    return "<h3>Components</h3>\n" + count +
           table_html("instances", {"model instance", "name", "model part", "host instance", "what became of it"}, rows);
}

std::string carried_section(const Page& page)
{
    std::string html = "<section id=\"carried\">\n<h2>What the import carried over</h2>\n";
    switch (page.source.kind) {
    case SourceModel::step:
        return html + "<p class=\"empty\">The model file is a STEP file: its names, colours and layers are not "
                      "compared here.</p>\n</section>\n";
    case SourceModel::unreadable:
        return html + "<p class=\"empty\">The model file could not be read for comparison: " +
               esc(page.source.problem) + "</p>\n</section>\n";
    case SourceModel::model:
        break;
    }
    html += "<h3>Bodies</h3>\n" + bodies_table(page) + components_table(page);
    html += "<h3>Names</h3>\n<p class=\"meta\">Host names keep at most " + std::to_string(host_name_limit()) +
            " characters; longer ones are shortened.</p>\n" + names_table(page) + component_names_table(page);
    html += "<h3>Colours</h3>\n<p class=\"meta\">Each colour of the model beside the nearest host palette colour "
            "(distance in RGB fractions); none is chosen when every palette colour is more than 0.5 away.</p>\n" +
            colours_table(page);
    html += "<h3>Layers</h3>\n" + layers_table(page);
    return html + "</section>\n";
}

struct RepairPass {
    const char* name;
    const char* asked_by;
    std::vector<const char*> calls;
};

const std::vector<RepairPass>& repair_passes()
{
    static const std::vector<RepairPass> passes = {
        {"Geometry healing", "--heal",
         {"GEOHEAL_reset_large_edge_tols", "GEOHEAL_reset_large_vtx_tols", "GEOHEAL_collapse_tiny_edges",
          "GEOHEAL_delete_wire_edges", "GEOHEAL_remove_spike_and_sliver", "PX_BREP_heal_body", "PX_BREP_free_states"}},
        {"Cleaning", "always", {"BVB_BODY_clean", "BVB_BODY_clean_sheet"}},
        {"Simplification", "--simplify", {"BM_BODY_simplify_geom", "BVB_BODY_simplify_geom"}},
        {"Optimisation", "--optimize",
         {"BVB_BODY_heal_edges", "BM_TOPOL_track_r_f", "BM_BODY_share_geom", "BM_TOPOL_delete_redundant"}},
    };
    return passes;
}

std::string repairs_section(const ImportObservation& seen)
{
    std::string rows;
    for (const RepairPass& pass : repair_passes()) {
        std::string calls, notes;
        for (const char* call : pass.calls) {
            long count = std::count(seen.calls.begin(), seen.calls.end(), std::string(call));
            if (count != 0)
                calls += (calls.empty() ? "" : "<br>") + std::string("<code>") + call + "</code> &times;" +
                         std::to_string(count);
            std::string returned = std::string("returned from ") + call + ".";
            for (const std::string& line : seen.log)
                if (line.find(returned) != std::string::npos)
                    notes += "<div class=\"mono note\">" + esc(log_line_text(line)) + "</div>";
        }
        std::string asked_by = pass.asked_by;
        bool asked = asked_by == "always" || (asked_by == "--heal" && seen.options.heal) ||
                     (asked_by == "--simplify" && seen.options.simplify) ||
                     (asked_by == "--optimize" && seen.options.optimize);
        if (seen.options.flag_form && asked_by != "always")
            asked_by = "the flag form's profile";
        if (calls.empty())
            calls = asked && !seen.options.flag_form && seen.n_entities != 0
                        ? "asked, but no call was made: the pass works on the solid and sheet bodies among the "
                          "entities read, and there were none"
                        : "did not run";
        rows += row_start(calls.compare(0, 6, "<code>") == 0 ? "ran" : "not-run") + "<td>" +
                pass.name + "</td><td>" + asked_by + "</td><td>" + calls + "</td><td>" +
                (notes.empty() ? "none" : notes) + "</td></tr>\n";
    }
    std::string html = "<section id=\"repairs\">\n<h2>Repair passes</h2>\n" +
                       table_html("repairs", {"pass", "asked by", "calls made", "notes in the host log"}, rows);
    std::vector<std::string> healing;
    for (const std::string& line : seen.journal)
        if (line.compare(0, 9, "geoheal: ") == 0)
            healing.push_back(line.substr(9));
    if (!healing.empty())
        html += "<h3>Healing calls as the host saw them</h3>\n" + lines_block(healing, nullptr);
    return html + "</section>\n";
}

/* On failure: what the import had made before it failed, and whether the host model is
 * as it was. */
std::string rollback_section(const ImportObservation& seen)
{
    if (seen.succeeded)
        return "";
    std::string html = "<section id=\"rollback\">\n<h2>What was rolled back</h2>\n<p>Error " +
                       std::to_string(seen.error_code) + ": " + esc(seen.error_message) + "</p>\n";
    html += seen.rolled_back ? "<p class=\"rollback\"><b>The host model was rolled back</b>: it is the same as before "
                               "the import (parts, bodies, names, colours, layers, instances, undo marks).</p>\n"
                             : "<p class=\"rollback\"><b>The host model was NOT restored</b>: it differs from before "
                               "the import.</p>\n";
    static const std::pair<const char*, const char*> made_kinds[] = {
        {"part: new ", "parts made"}, {"model: es7008 ", "host bodies made"}, {"part: instance ", "instances made"},
        {"undo: partition ", "kernel partitions made"}, {"name: set ", "names set"},
        {"display: colour ", "colours written"}, {"layer: move ", "layer moves"}};
    std::string counts;
    for (const auto& kind : made_kinds) {
        long count = std::count_if(seen.journal.begin(), seen.journal.end(), [&](const std::string& line) {
            return line.compare(0, std::char_traits<char>::length(kind.first), kind.first) == 0;
        });
        if (count != 0)
            counts += "<li>" + std::to_string(count) + " " + kind.second + "</li>";
    }
    html += counts.empty() ? "<p>The import had made nothing in the host model before it failed.</p>\n"
                           : "<p>Before it failed, the import had made (all undone):</p>\n<ul>" + counts + "</ul>\n";
    std::vector<std::string> steps;
    for (const std::string& line : seen.journal)
        if (line.compare(0, 10, "part: new ") == 0 || line.compare(0, 6, "undo: ") == 0)
            steps.push_back(line);
    if (!steps.empty())
        html += "<h3>Parts made and undo steps</h3>\n" + lines_block(steps, nullptr);
    if (!seen.saved.empty()) {
        std::vector<std::string> files;
        for (const std::string& file : seen.saved)
            files.push_back(sim::native_path(file));
        html += "<p>Files already written stay on disk, as in any CAD system:</p>\n" + lines_block(files, nullptr);
    }
    if (!seen.rolled_back) {
        auto lines_of = [](const std::string& text) {
            std::vector<std::string> lines;
            size_t start = 0;
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
            return lines;
        };
        std::vector<std::string> before = lines_of(seen.model_before), after = lines_of(seen.model_after), difference;
        for (const std::string& line : before)
            if (std::find(after.begin(), after.end(), line) == after.end())
                difference.push_back("before only: " + line);
        for (const std::string& line : after)
            if (std::find(before.begin(), before.end(), line) == before.end())
                difference.push_back("after only:  " + line);
        html += "<h3>How the host model differs from before</h3>\n" + lines_block(difference, nullptr);
    }
    return html + "</section>\n";
}

std::string messages_section(const ImportObservation& seen)
{
    std::vector<std::string> lines;
    size_t saving = 0;
    for (const CallbackLine& line : seen.callback_lines) {
        lines.push_back(log_line_text(line.text));
        saving += line.text.compare(0, 7, "Saving ") == 0;
    }
    std::string html = "<section id=\"messages\">\n<h2>Messages to the host</h2>\n<p>Lines sent to the host's log "
                       "callback, " +
                       plural(saving, "\"Saving\" message", "\"Saving\" messages") + " among them.</p>\n";
    html += lines_block(lines, [](const std::string& line) -> const char* {
        return line.compare(0, 7, "Saving ") == 0 ? "saving" : nullptr;
    });
    return html + "</section>\n";
}

std::string log_section(const ImportObservation& seen)
{
    std::vector<std::string> lines;
    for (const std::string& line : seen.log)
        lines.push_back(log_line_text(line));
    return "<section id=\"log\">\n<h2>Host log</h2>\n" +
           lines_block(lines,
                       [](const std::string& line) -> const char* {
                           return line.find("Error") != std::string::npos || line.find("ERROR") != std::string::npos
                                      ? "note"
                                      : nullptr;
                       }) +
           "</section>\n";
}

std::string undo_section(const ImportObservation& seen)
{
    auto marks = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names)
            text += (text.empty() ? "" : ", ") + esc(name);
        return text.empty() ? std::string("<span class=\"empty\">empty</span>") : text;
    };
    std::string html = "<section id=\"undo\">\n<h2>Undo history</h2>\n<table class=\"undo\">"
                       "<tr><th>before the import</th><td>" +
                       marks(seen.marks_before) + "</td></tr><tr><th>after the import</th><td>" +
                       marks(seen.marks_after) + "</td></tr></table>\n";
    std::vector<std::string> steps;
    for (const std::string& line : seen.journal)
        if (line.compare(0, 6, "undo: ") == 0 && line.compare(0, 16, "undo: partition ") != 0)
            steps.push_back(line.substr(6));
    return html + "<h3>Undo calls</h3>\n" + lines_block(steps, nullptr) + "</section>\n";
}

/* The library's trace as a tree that opens and closes: each "Entering" line opens a
 * routine, its "Leaving" line closes it; lines that fit neither stand as they are.  Only
 * the outermost routines show what they called at first. */
std::string trace_section(const ImportObservation& seen)
{
    if (seen.trace.empty())
        return "";
    std::string html = "<section id=\"trace\">\n<h2>Trace</h2>\n<div class=\"trace mono\">\n";
    int open = 0;
    for (const std::string& line : seen.trace) {
        size_t start = line.find_first_not_of(' ');
        std::string text = start == std::string::npos ? "" : line.substr(start);
        if (text.compare(0, 9, "Entering ") == 0) {
            html += std::string(open == 0 ? "<details open>" : "<details>") + "<summary>" + esc(text.substr(9)) +
                    "</summary>\n";
            ++open;
        } else if (text.compare(0, 9, "Leaving  ") == 0 && open > 0) {
            html += "<div class=\"leaving\">" + esc(text) + "</div></details>\n";
            --open;
        } else {
            html += "<div>" + esc(text) + "</div>\n";
        }
    }
    for (; open > 0; --open)
        html += "</details>\n";
    return html + "</div>\n</section>\n";
}

std::string saved_section(const ImportObservation& seen)
{
    std::vector<std::string> files;
    for (const std::string& file : seen.saved)
        files.push_back(file + "  (" + sim::native_path(file) + ")");
    return "<section id=\"saved\">\n<h2>Parts saved</h2>\n<p>" + plural(seen.saved.size(), "save", "saves") +
           ", in order:</p>\n" + lines_block(files, nullptr) + "</section>\n";
}

} // namespace

namespace {

std::string page_start(const std::string& title)
{
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + esc(title) +
           "</title>\n<style>" + page_style + "</style>\n</head>\n<body>\n<main>\n";
}

const char* const page_end = "</main>\n</body>\n</html>\n";

std::string import_sections(const ImportObservation& seen)
{
    Page page(seen);
    return header_section(page) + outcome_section(page) + summary_section(seen) + rollback_section(seen) +
           tree_section(page) + drawings_section(page) + carried_section(page) + repairs_section(seen) +
           messages_section(seen) + log_section(seen) + undo_section(seen) + saved_section(seen) +
           trace_section(seen);
}

bool write_page(const std::string& page, const std::string& native_path, std::string* error);

} // namespace

std::string html_report(const ImportObservation& seen)
{
    return page_start("Import report: " + short_file_name(seen.model)) + import_sections(seen) + page_end;
}

std::string html_batch_report(const std::string& folder, const std::vector<BatchEntry>& files,
                              const std::vector<std::string>& skipped)
{
    std::string html = page_start("Batch import: " + folder) + "<header>\n<h1>Batch import: " + esc(folder) +
                       "</h1>\n<div class=\"subtitle\">" + plural(files.size(), "model file", "model files") +
                       " imported in one library session, " + plural(skipped.size(), "entry", "entries") +
                       " skipped</div>\n</header>\n";
    std::string rows;
    for (size_t i = 0; i < files.size(); ++i) {
        const BatchEntry& file = files[i];
        const char* result = file.status == 0 ? "imported" : file.status == 3 ? "imported, with losses" : "failed";
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", file.seen->seconds);
        rows += row_start(file.status == 0 ? "" : file.status == 3 ? "changed" : "missing") + "<td><a href=\"#file-" +
                std::to_string(i + 1) + "\">" + esc(file.name) + "</a></td><td>" + result +
                "</td><td class=\"number\">" + std::to_string(file.seen->saved.size()) +
                "</td><td class=\"number\">" + std::to_string(file.seen->instances_made) +
                "</td><td class=\"number\">" + std::to_string(file.seen->bodies_made) + "</td><td class=\"number\">" +
                seconds + "</td></tr>\n";
    }
    html += "<section id=\"batch\">\n<h2>Files</h2>\n" +
            table_html("batch", {"file", "result", "parts saved", "instances", "bodies", "time (s)"}, rows);
    if (!skipped.empty())
        html += "<h3>Skipped</h3>\n" + lines_block(skipped, nullptr);
    html += "</section>\n";
    for (size_t i = 0; i < files.size(); ++i)
        html += "<section class=\"file\" id=\"file-" + std::to_string(i + 1) + "\">\n" +
                import_sections(*files[i].seen) + "</section>\n";
    return html + page_end;
}

bool write_batch_html_report(const std::string& folder, const std::vector<BatchEntry>& files,
                             const std::vector<std::string>& skipped, const std::string& native_path,
                             std::string* error)
{
    return write_page(html_batch_report(folder, files, skipped), native_path, error);
}

bool write_html_report(const ImportObservation& seen, const std::string& native_path, std::string* error)
{
    return write_page(html_report(seen), native_path, error);
}

namespace {

bool write_page(const std::string& page, const std::string& native_path, std::string* error)
{
    std::string temporary = native_path + ".writing";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            *error = "cannot open " + temporary + " for writing";
            return false;
        }
        out.write(page.data(), static_cast<std::streamsize>(page.size()));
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
        std::remove(temporary.c_str());
        *error = "cannot rename " + temporary + " to " + native_path;
        return false;
    }
    return true;
}

} // namespace
