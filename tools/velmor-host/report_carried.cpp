/* The report section on what the import carried over from the model file and what it did
 * not: names, component names, colours, layers, bodies and components, each model entity
 * beside its host object. */
#include "report_sections.h"

#include <set>

namespace report {

/* One row of the carried-over tables: which entity of which part. */
struct EntityRef {
    // Holds plain text, the short file name from host_part_name; the row lambdas escape it when
    // they build the cell.
    std::string part;
    // Either "body" or a kind with the model's index, such as "face 3", again unescaped.
    std::string entity;
};

// Gives an empty string when the page has no part record for the body's host part, so the cell is
// left blank and the row is still written.
std::string host_part_name(const Page& page, const BodyFate& fate)
{
    const qsim::PartRecord* part = page.part(fate.host_part);
    return part != nullptr ? short_file_name(part->file_name) : "";
}

// Compares names for bodies that have a host record. The model's face and edge numbers serve
// directly as indexes into the host's lists, so a named entity numbered past the end of its list
// gets no row.
std::string names_table(const Page& page)
{
    std::string rows;
    // Shared by bodies, faces and edges, so the three are judged alike. The order of the tests
    // matters: equality comes first, so a model name that is itself empty and stayed empty in the
    // host counts as set, not as missing.
    auto row = [&](const EntityRef& where, const std::string& source, const std::string& host) {
        std::string verdict, css;
        if (host == source) {
            verdict = "set";
        } else if (host.empty()) {
            verdict = "not set";
            css = "missing";
        } else if (character_count(source) > host_name_limit() && host == first_characters(source, host_name_limit())) {
            // Reached only when the host holds exactly the leading part of a name over the limit.
            // If the limit were 30, a 40-character name cut to its first 30 would read "shortened
            // to 30 characters (from 40)"; any other difference falls through to "differs".
            verdict = "shortened to " + std::to_string(host_name_limit()) + " characters (from " +
                      std::to_string(character_count(source)) + ")";
            css = "changed";
        } else {
            verdict = "differs";
            css = "changed";
        }
        // The verdict is the one cell not escaped here, as it is built from fixed words and
        // numbers; model text added to it would have to be escaped first.
        rows += table_row(css, {html_escape(where.part), html_escape(where.entity), html_escape(source),
                                html_escape(host), verdict});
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

// Lists each different combination of instance name, model part and component file once, in the
// order of first appearance, and returns nothing, not even its heading, when no instance has a
// host record.
std::string component_names_table(const Page& page)
{
    std::string rows;
    std::set<std::string> listed;
    for (const InstanceFate& fate : page.alignment.instances) {
        if (fate.host == nullptr)
            continue;
        const qsim::PartRecord* child = page.part(fate.host->child);
        // The file name on the child's part record is preferred; the one kept on the host instance
        // serves when the page has no such record.
        std::string file = child != nullptr ? child->file_name : fate.host->child_file;
        const SourceAttributes& name = fate.source->attributes;
        std::string row = table_row("", {html_escape(name.has_name ? name.name : "(no name)"),
                                         "<code>" + html_escape(fate.source->ref) + "</code>",
                                         html_escape(short_file_name(file))});
        // The finished row text is the key for duplicates: a part placed four times under one name
        // gives one row, while a second name for the same part gives another.
        if (listed.insert(row).second)
            rows += row;
    }
    if (rows.empty())
        return "";
    return "<h3>Instance names and the component parts named after them</h3>\n" +
           table_html("component-names", {"instance name in the model", "model part", "component part"}, rows);
}

// Sets each model colour beside the colour number of its host entity. Bodies without a host record
// are skipped, as are coloured faces and edges numbered past the end of the host's lists.
std::string colours_table(const Page& page)
{
    std::string rows;
    auto row = [&](const EntityRef& where, const std::vector<double>& rgb, int host_colour, bool is_body) {
        // A nearest number of 0 marks a colour that could not be read, and a null chosen means the
        // host's number is no palette colour. The branches below test for 0 before anything uses
        // the nearest colour's name.
        NearestColour nearest = nearest_palette_colour(rgb);
        const qsim::PaletteColour* chosen = palette_colour(host_colour);
        std::string distance, verdict, css;
        // Bodies are settled first, whatever their colour values, because the import does not give
        // a body its own model colour; the distance cell stays empty for them.
        if (is_body) {
            verdict = "not carried over: the import colours faces and edges, and a body takes the colour of its "
                      "coloured faces and edges (host colour shown)";
            css = "changed";
        } else if (nearest.number == 0) {
            verdict = "not read: a colour is three finite numbers";
            css = "missing";
        } else if (chosen != nullptr) {
            // Measured to the colour the host entity actually holds, which is not necessarily the
            // nearest one found above.
            distance = number_text(colour_distance(rgb, *chosen));
            verdict = "palette colour chosen";
        } else if (nearest.distance > 0.5) {
            // The bound itself still counts as close: with no palette colour in the host, a
            // nearest distance of 0.5 gives "not applied" and 0.51 gives this text. The palette
            // name is escaped here because the verdict goes into the row as markup.
            verdict = "no close palette colour (the nearest, " + std::to_string(nearest.number) + " " +
                      html_escape(palette_colour(nearest.number)->name) + ", is " + number_text(nearest.distance) +
                      " away; more than 0.5)";
            css = "missing";
        } else {
            verdict = "not applied";
            css = "missing";
        }
        rows += table_row(css, {html_escape(where.part), html_escape(where.entity), source_colour_text(rgb),
                                palette_text(host_colour), number_cell(distance), verdict});
    };
    for (const BodyFate& fate : page.alignment.bodies) {
        if (fate.host == nullptr)
            continue;
        std::string part = host_part_name(page, fate);
        if (fate.source->attributes.has_colour)
            row({part, "body"}, fate.source->attributes.colour, fate.host->color, true);
        // Host faces and edges share one record type, so a single loop serves both; the first
        // letter of the kind selects the model's map and the matching host list together.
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

// Shows the layer mode, then a row for each body with a host record. The mapped layer is worked
// out again with host_layer_for and compared with the layer the host body has.
std::string layers_table(const Page& page)
{
    bool original = page.seen.options.layer_mode == 1;
    // The examples for 0 and for the top of the range are computed by host_layer_for, so the
    // sentence follows the mapping if that function changes.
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
        // The expected layer stays empty, and its cell blank, unless the mode is original and the
        // model gives a layer.
        std::string expected, verdict, css;
        if (!source.has_layer) {
            verdict = "the model gives no layer";
        } else if (!original) {
            verdict = "not used (layer mode work)";
            css = "changed";
        } else {
            // The mapped value can still lie outside the host's layers, so it is checked before
            // the comparison; otherwise a refused layer would be reported as merely not moved.
            int wanted = host_layer_for(source.layer);
            expected = std::to_string(wanted);
            if (!is_host_layer(wanted)) {
                verdict = "refused by the host (layers are " + std::to_string(qsim::FIRST_LAYER) + " to " +
                          std::to_string(qsim::LAST_LAYER) + ")";
                css = "missing";
            } else if (fate.host->layer == wanted) {
                // A layer the mapping leaves as it was reads "moved"; one it alters reads "mapped
                // and moved".
                verdict = wanted == source.layer ? "moved" : "mapped and moved";
            } else {
                verdict = "not moved";
                css = "missing";
            }
        }
        // Each has_layer flag adds 0 or 1, so two faces and one edge with layers give 3. The note
        // is appended to whichever verdict was reached, in both modes, and leaves the row's style
        // alone.
        int topology_layers = 0;
        for (const auto& face : fate.source->faces)
            topology_layers += face.second.has_layer;
        for (const auto& edge : fate.source->edges)
            topology_layers += edge.second.has_layer;
        if (topology_layers != 0)
            verdict += "; " + plural(static_cast<size_t>(topology_layers), "face or edge layer", "face and edge layers") +
                       " of the model not used";
        rows += table_row(css, {html_escape(host_part_name(page, fate)), html_escape(fate.host->name),
                                number_cell(source.has_layer ? std::to_string(source.layer) : ""),
                                number_cell(expected), number_cell(std::to_string(fate.host->layer)), verdict});
    }
    // With no rows the paragraph on the layer mode is still returned, so the section is not left
    // empty.
    if (rows.empty())
        return html;
    return html + table_html("layers", {"host part", "body", "layer in the model", "mapped to", "host layer", "result"},
                             rows);
}

// Unlike the other tables on bodies, this one also keeps those without a host record, so that
// every model body in the alignment is accounted for.
std::string bodies_table(const Page& page)
{
    std::string rows;
    for (const BodyFate& fate : page.alignment.bodies) {
        // For a body without a host record the style depends on the wording of its outcome: text
        // starting with "not" is marked missing, anything else changed. Rewording outcomes where
        // they are set can therefore alter the marking here.
        std::string css = fate.host != nullptr ? "" : fate.outcome.compare(0, 3, "not") == 0 ? "missing" : "changed";
        rows += table_row(css, {"<code>" + html_escape(fate.source->place) + "</code>",
                                html_escape(fate.source->attributes.name), body_type_text(fate.source->body_type),
                                html_escape(host_part_name(page, fate)), html_escape(fate.outcome)});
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
            // The placement is written in the unit of the parent part, the one the instance sits
            // in, or in mm when the page has no record of that parent.
            made = html_escape(short_file_name(child != nullptr ? child->file_name : fate.host->child_file)) + " " +
                   html_escape(placement_text(fate.host->matrix, parent != nullptr ? unit_of(*parent) : "mm"));
        }
        // Needs both no host record and an outcome starting with these eight characters. An
        // instance without a host record but with another outcome is styled as changed and does
        // not add to missing.
        bool not_made = fate.host == nullptr && fate.outcome.compare(0, 8, "not made") == 0;
        missing += not_made;
        rows += table_row(not_made ? "missing" : fate.host == nullptr ? "changed" : "",
                          {"<code>" + html_escape(fate.source->place) + "</code>",
                           html_escape(name.has_name ? name.name : "(no name)"),
                           "<code>" + html_escape(fate.source->ref) + "</code>", made, html_escape(fate.outcome)});
    }
    if (rows.empty())
        return "";
    // The subtraction cannot wrap below zero, since each instance adds at most one to missing.
    // With 5 instances and 2 missing the line begins "3 of 5" and ends by saying that 2 could not
    // be made.
    std::string count = "<p>" + std::to_string(page.alignment.instances.size() - missing) + " of " +
                        plural(page.alignment.instances.size(), "model instance", "model instances") +
                        " made in the host" +
                        (missing != 0 ? "; <b>" + std::to_string(missing) + " could not be made</b>." : ".") + "</p>\n";
    return "<h3>Components</h3>\n" + count +
           table_html("instances", {"model instance", "name", "model part", "host instance", "what became of it"}, rows);
}

// Only a readable model file of the non-STEP kind reaches the tables; the other two cases return
// early with a sentence in their place. Each path closes the section element itself, so a new case
// must do so too.
std::string carried_section(const Page& page)
{
    std::string html = "<section id=\"carried\">\n<h2>What the import carried over</h2>\n";
    switch (page.source.kind) {
    case SourceModel::step:
        return html + "<p class=\"empty\">The model file is a STEP file: its names, colours and layers are not "
                      "compared here.</p>\n</section>\n";
    case SourceModel::unreadable:
        return html + "<p class=\"empty\">The model file could not be read for comparison: " +
               html_escape(page.source.problem) + "</p>\n</section>\n";
    case SourceModel::model:
        break;
    }
    // The components and component names tables bring their own headings and vanish when empty;
    // the others return text in any case, so their headings are written here.
    html += "<h3>Bodies</h3>\n" + bodies_table(page) + components_table(page);
    html += "<h3>Names</h3>\n<p class=\"meta\">Host names keep at most " + std::to_string(host_name_limit()) +
            " characters; longer ones are shortened.</p>\n" + names_table(page) + component_names_table(page);
    // The 0.5 in this sentence is typed by hand and must be kept equal to the bound tested in
    // colours_table.
    html += "<h3>Colours</h3>\n<p class=\"meta\">Each colour of the model beside the nearest host palette colour "
            "(distance in RGB fractions); none is chosen when every palette colour is more than 0.5 away.</p>\n" +
            colours_table(page);
    html += "<h3>Layers</h3>\n" + layers_table(page);
    return html + "</section>\n";
}

} // namespace report
